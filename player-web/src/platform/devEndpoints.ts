// Development defaults of the service endpoints: a service running on this machine.
export const DEV_API_URL = 'http://localhost:8080';
export const DEV_MQTT_URL = 'ws://localhost:8080/mqtt';
