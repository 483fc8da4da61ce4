// `npm run mutate -- src/channels/heartbeat.ts [more files]`: mutation testing of the files named,
// with the rest of the settings from stryker.config.mjs.
import { Stryker } from '@stryker-mutator/core';

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: npm run mutate -- <source files to mutate>');
  process.exit(2);
}
await new Stryker({ mutate: files }).runMutationTest();
