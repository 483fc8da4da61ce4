import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
      include: ['test/unit/**/*.test.{ts,tsx}', 'test/schedule/**/*.test.ts', 'test/broker/**/*.test.ts'],
      setupFiles: ['test/setup.ts'],
    },
  }),
);
