import { defineConfig } from 'vitest/config'

// The page's pure modules are tested without a DOM.
export default defineConfig({
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
})
