// Mutation testing, run by hand on the modules one changes: `npm run mutate -- <files>`.
/** @type {import('@stryker-mutator/api/core').PartialStrykerOptions} */
export default {
  testRunner: 'vitest',
  plugins: ['@stryker-mutator/vitest-runner'],
  vitest: { configFile: 'vitest.config.ts' },
  coverageAnalysis: 'perTest',
  // The Vite configuration reads the host's configuration from the folder above this one, which a
  // sandbox copy of this folder would not have: mutate the files where they are. Stryker puts
  // them back at the end, and on an interrupted run.
  inPlace: true,
  // Vitest strips types without checking them, so the files need no type-check markers (which in
  // place would rewrite every file of the project for the run).
  disableTypeChecks: false,
  tempDirName: '.stryker-tmp',
  reporters: ['clear-text', 'progress', 'html'],
  clearTextReporter: { reportTests: false },
  htmlReporter: { fileName: 'reports/mutation/index.html' },
  concurrency: 4,
};
