import 'fake-indexeddb/auto';

// The tests that render components drive React through act(); this tells React to expect that.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
