import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The build directory comes from the C++ build (MARNEL_UI_OUT), which embeds it as the asset table.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  build: {
    outDir: process.env.MARNEL_UI_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    // Component tests render a lot; under a fully loaded build machine 5 s is not enough.
    testTimeout: 30000,
    // A few worker threads, each running file after file in a fresh context of its own: every
    // new worker must answer vitest within a minute of its start, which forks (and threads, one
    // new per file) missed on a fully loaded machine.
    pool: 'vmThreads',
  },
});
