// The lint of the JavaScript outside the page: the browser flows with their harness and fixtures
// (tests/) and the page benchmarks (bench/), with ESLint's recommended rules, as the page has
// them (no type-aware rules). `npm run lint:tests` runs it from the repository's root, since
// ESLint lints nothing outside the folder a config applies from; the suite runs it as tests.lint.
// The .mjs files are node modules, and the functions they hand to Playwright run in the page;
// the .js files are page scripts, run in the page as they are.
import js from '@eslint/js';
import globals from 'globals';

// The names only a page has, and the calls whose function argument runs in the page (the
// benchmarks' own page driver calls a bare `evaluate`).
const PAGE_ONLY = new Set(Object.keys(globals.browser).filter((name) => !(name in globals.node)));
const PAGE_CALLS = new Set([
  'evaluate',
  'evaluateHandle',
  'evaluateAll',
  'waitForFunction',
  'addInitScript',
  '$eval',
  '$$eval',
]);

function isPageArgument(node) {
  const call = node.parent;
  if (call?.type !== 'CallExpression' || !call.arguments.includes(node)) return false;
  const callee = call.callee.type === 'MemberExpression' ? call.callee.property : call.callee;
  return callee.type === 'Identifier' && PAGE_CALLS.has(callee.name);
}

// Whether `node` lies in a function that runs in the page: one written as a page call's
// argument, or one declared by a name that is passed to a page call.
function runsInPage(sourceCode, node) {
  for (let n = node; n; n = n.parent) {
    if (!n.type.includes('Function')) continue;
    if (isPageArgument(n)) return true;
    const named = n.type === 'FunctionDeclaration' ? n : n.parent?.type === 'VariableDeclarator' ? n.parent : null;
    if (
      named &&
      sourceCode.getDeclaredVariables(named).some((v) => v.references.some((r) => isPageArgument(r.identifier)))
    )
      return true;
  }
  return false;
}

// Node code that reads `document` or `window` only fails when it runs; this finds it in the lint.
const pageGlobalsInPage = {
  meta: {
    type: 'problem',
    schema: [],
    messages: { outside: "'{{name}}' is the page's: only a function that runs in the page has it" },
  },
  create(context) {
    return {
      'Program:exit'(program) {
        for (const variable of context.sourceCode.getScope(program).variables) {
          if (!PAGE_ONLY.has(variable.name)) continue;
          for (const { identifier } of variable.references)
            if (!runsInPage(context.sourceCode, identifier))
              context.report({ node: identifier, messageId: 'outside', data: { name: variable.name } });
        }
      },
    };
  },
};

export default [
  js.configs.recommended,
  {
    files: ['**/*.mjs', '**/*.cjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    plugins: { marnel: { rules: { 'page-globals-in-page': pageGlobalsInPage } } },
    rules: { 'marnel/page-globals-in-page': 'error' },
  },
  {
    files: ['**/*.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser } },
  },
];
