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
    // Worker threads start far quicker than forked processes, each of which must answer
    // vitest within a minute of being started: on a fully loaded machine forks missed that.
    pool: 'threads',
  },
});
