import { describe, expect, it } from 'vitest';
import {
  MAX_BROKER_URL_LENGTH,
  MAX_DEVICE_NAME_LENGTH,
  MAX_DEVICE_TOKEN_LENGTH,
  MAX_PIN_LENGTH,
  readDeviceName,
  readPinOffer,
  usableBrokerUrl,
  usableDeviceToken,
} from '../../src/control/serviceReplies';

describe('usableDeviceToken', () => {
  const longest = 't'.repeat(MAX_DEVICE_TOKEN_LENGTH);
  it.each([
    { label: 'a JWT', value: 'eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl', usable: true },
    { label: 'the longest token', value: longest, usable: true },
    { label: 'one character more', value: `${longest}t`, usable: false },
    { label: 'a line break', value: 'tok\r\nX-Injected: 1', usable: false },
    { label: 'a blank', value: 'tok en', usable: false },
    { label: 'a character beyond a byte', value: 'tök', usable: false },
    { label: 'the empty text', value: '', usable: false },
    { label: 'a number', value: 12345, usable: false },
    { label: 'null', value: null, usable: false },
  ])('takes $label: $usable', ({ value, usable }) => {
    expect(usableDeviceToken(value)).toBe(usable ? value : null);
  });
});

describe('usableBrokerUrl', () => {
  const prefix = 'wss://broker.test/';
  const longest = prefix + 'x'.repeat(MAX_BROKER_URL_LENGTH - prefix.length);
  it.each([
    { label: 'a wss URL', value: 'wss://broker.test:8084/mqtt', usable: true },
    { label: 'a ws URL', value: 'ws://10.0.0.5:8083/mqtt', usable: true },
    { label: 'the longest URL', value: longest, usable: true },
    { label: 'one character more', value: `${longest}x`, usable: false },
    { label: 'an https URL', value: 'https://broker.test/mqtt', usable: false },
    { label: 'an mqtt URL', value: 'mqtt://broker.test:1883', usable: false },
    { label: 'no URL', value: 'wss:// broker', usable: false },
    { label: 'a number', value: 8084, usable: false },
  ])('takes $label: $usable', ({ value, usable }) => {
    expect(usableBrokerUrl(value)).toBe(usable ? value : null);
  });
});

describe('readPinOffer', () => {
  const reply = { pin: '042917', expires_at: 'soon', expires_in_sec: 60, pairing_secret: 's1' };

  it.each([
    { label: 'no broker', broker: undefined, kept: null },
    { label: 'an empty broker', broker: '', kept: null },
    { label: 'a null broker', broker: null, kept: null },
    { label: 'a ws broker', broker: 'wss://b.test/mqtt', kept: 'wss://b.test/mqtt' },
    // The PIN still shows; only the address is dropped.
    { label: 'an mqtts broker', broker: 'mqtts://b.test:8883', kept: null },
    { label: 'an https broker', broker: 'https://b.test/mqtt', kept: null },
    { label: 'a broker of 8 MiB', broker: `wss://b.test/${'x'.repeat(8 << 20)}`, kept: null },
  ])('reads a PIN reply with $label', ({ broker, kept }) => {
    const offer = { pin: '042917', secret: 's1', expiresAt: 'soon', expiresInSec: 60, mqttUrl: kept };
    expect(readPinOffer({ ...reply, mqtt_url: broker })).toEqual(offer);
  });

  const longest = '7'.repeat(MAX_PIN_LENGTH);
  it.each([
    { label: 'six digits', pin: '042917', usable: true },
    { label: 'five digits', pin: '42917', usable: true },
    { label: 'the longest PIN', pin: longest, usable: true },
    { label: 'one character more', pin: `${longest}7`, usable: false },
    { label: '10 MB', pin: '7'.repeat(10 << 20), usable: false },
  ])('takes a PIN of $label: $usable', ({ pin, usable }) => {
    expect(readPinOffer({ ...reply, pin })?.pin ?? null).toBe(usable ? pin : null);
  });

  it.each([
    { label: 'an HTML page', value: '<!doctype html><title>Log in to the Wi-Fi</title>' },
    { label: 'no body', value: null },
    { label: 'a list', value: [reply] },
    { label: 'a PIN given as a number', value: { ...reply, pin: 42917 } },
    { label: 'a PIN given as an object', value: { ...reply, pin: { code: '042917' } } },
    { label: 'an empty PIN', value: { ...reply, pin: '' } },
    { label: 'no pairing secret', value: { ...reply, pairing_secret: undefined } },
    { label: 'an empty pairing secret', value: { ...reply, pairing_secret: '' } },
  ])('refuses $label', ({ value }) => {
    expect(readPinOffer(value)).toBeNull();
  });
});

describe('readDeviceName', () => {
  const longest = 'n'.repeat(MAX_DEVICE_NAME_LENGTH);
  it.each([
    { label: 'a name', value: 'Lobby – left', name: 'Lobby – left' },
    { label: 'a name with emoji', value: '🍕 Pizza 🍕', name: '🍕 Pizza 🍕' },
    { label: 'the empty text', value: '', name: '' },
    { label: 'the longest name', value: longest, name: longest },
    { label: 'one character more', value: `${longest}n`, name: longest },
    { label: 'a name of 5 MB', value: 'n'.repeat(5 << 20), name: longest },
    // The cut falls between the two halves of the last emoji, which goes whole.
    { label: 'an emoji across the cut', value: `${'n'.repeat(MAX_DEVICE_NAME_LENGTH - 1)}🍕`, name: 'n'.repeat(MAX_DEVICE_NAME_LENGTH - 1) },
    { label: 'a number', value: 42, name: '' },
    { label: 'null', value: null, name: '' },
  ])('reads $label', ({ value, name }) => {
    expect(readDeviceName(value)).toBe(name);
  });
});
