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
    // Component tests render a lot; under a fully loaded build machine 5 s is not enough.
    testTimeout: 30000,
    // A worker that has not started within a minute fails the run; on a shared, loaded machine
    // one worker per core start so slowly together that some miss it.
    maxWorkers: 3,
  },
});
