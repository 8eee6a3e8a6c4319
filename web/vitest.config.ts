import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vitest/config'

// The page's pure modules are tested without a DOM; a component test asks
// for one in its first line (// @vitest-environment happy-dom).
export default defineConfig({
  plugins: [vue()],
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Tests that drive a real widget take a few hundred milliseconds on a
    // quiet machine and several seconds beside a build; the limit is there
    // to end a hung test, not to time one.
    testTimeout: 30_000,
  },
})
