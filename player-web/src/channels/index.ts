export * from './restClient';
export * from './commandChannel';
export * from './heartbeat';
