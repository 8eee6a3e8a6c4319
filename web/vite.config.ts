import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vite'

// The build lands in ../dist, which the back end compresses into the program
// and serves from velnorix://localhost/.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // Every file is served from the program itself: no preload polyfill
    // fetching anything, and assets stay files rather than data: URLs.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // One script and one style sheet: the page is small and served locally.
    cssCodeSplit: false,
  },
})
