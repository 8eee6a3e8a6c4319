import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vitest/config'

// The page's pure modules are tested without a DOM; a component test asks
// for one in its first line (// @vitest-environment happy-dom).
export default defineConfig({
  plugins: [vue()],
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
})
