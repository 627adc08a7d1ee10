// The page's lint: ESLint's and typescript-eslint's recommended rules and React's rules of hooks.
// The rules that read the types are left out: their largest groups ask for Error objects where
// the page rejects with the back end's error texts on purpose, and for types the compiler's
// strict mode already checks, and a typed run takes minutes on a loaded machine.
// `npm run lint` runs it; the suite runs it as the test page.lint.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  // contract.gen.ts is written by the build from the back end's contract (contract-types.js).
  { ignores: ['dist/', 'node_modules/', 'src/platform/contract.gen.ts'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    // Tests and their fakes stand in for the bridge and the back end with hand-made payloads of
    // whatever shape a case needs; typing each one would only restate the case.
    files: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'src/**/testing/**'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  {
    files: ['*.js', '*.ts'],
    languageOptions: { globals: { ...globals.node } },
  },
);
