// The page's types follow the back end's contract: each case changes the contract the back end
// wrote one way, makes the page's types from it (contract-types.js) and type-checks the whole
// page with them, which must then fail in the file named, or, for a change the page needs not
// follow, pass.
//
//   node contract-cases.js ../build/contract.json
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { contractTypes } from './contract-types.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const TYPES_FILE = path.join(here, 'src/platform/contract.gen.ts');

const renameKey = (fields, from, to) =>
  Object.fromEntries(Object.entries(fields).map(([k, v]) => [k === from ? to : k, v]));

const cases = [
  {
    what: 'a key of the settings record renamed',
    change: (c) => (c.records.Config.fields = renameKey(c.records.Config.fields, 'fontFamily', 'fontFace')),
    fails: 'src/components/settings/TerminalTab.tsx',
  },
  {
    what: 'an argument renamed',
    change: (c) => (c.commands.get_git_status.args = { project: 'path' }),
    fails: 'src/platform/adapter.ts',
  },
  {
    what: 'a new required argument',
    change: (c) => (c.commands.git_push.args.force = 'bool'),
    fails: 'src/platform/adapter.ts',
  },
  {
    what: 'a command gone',
    change: (c) => delete c.commands.check_claude_installed,
    fails: 'src/components/tabs/StartScreen.tsx',
  },
  {
    what: 'an answer of another type',
    change: (c) => (c.commands.get_git_status.answer = 'GitBranch'),
    fails: 'src/platform/adapter.ts',
  },
  {
    what: 'a field the page reads may now be null',
    change: (c) => (c.records.MCPRegistryServer.fields.name = 'string | null'),
    fails: 'src/components/panel/mcp/registryView.ts',
  },
  {
    what: 'an optional field added to a record the page reads',
    change: (c) => (c.records.GitStatus.fields['stashCount?'] = 'number'),
    fails: null,
  },
];

function check(program) {
  return ts
    .getPreEmitDiagnostics(program)
    .filter((d) => d.category === ts.DiagnosticCategory.Error)
    .map((d) => {
      const where = d.file ? path.relative(here, d.file.fileName) : '(no file)';
      return `${where}: ${ts.flattenDiagnosticMessageText(d.messageText, ' ')}`;
    });
}

function main() {
  const file = process.argv[2];
  if (!file) {
    console.error('usage: node contract-cases.js CONTRACT.json');
    process.exit(2);
  }
  const contract = fs.readFileSync(file, 'utf8');
  const config = ts.getParsedCommandLineOfConfigFile(path.join(here, 'tsconfig.json'), {}, ts.sys);
  const host = ts.createCompilerHost(config.options);
  let typesText = contractTypes(JSON.parse(contract));
  const read = host.readFile.bind(host);
  host.readFile = (f) => (path.resolve(f) === TYPES_FILE ? typesText : read(f));
  const exists = host.fileExists.bind(host);
  host.fileExists = (f) => path.resolve(f) === TYPES_FILE || exists(f);
  const roots = [...new Set([...config.fileNames, TYPES_FILE])];

  let program = ts.createProgram(roots, config.options, host);
  const base = check(program);
  let failures = 0;
  if (base.length > 0) {
    console.error(`the page does not type-check with the contract as written:\n  ${base.join('\n  ')}`);
    process.exit(1);
  }
  for (const c of cases) {
    const changed = JSON.parse(contract);
    c.change(changed);
    typesText = contractTypes(changed);
    // The files but the types read as before are taken from the last program unparsed.
    program = ts.createProgram(roots, config.options, host, program);
    const errors = check(program);
    const ok = c.fails === null ? errors.length === 0 : errors.some((e) => e.startsWith(c.fails));
    if (!ok) {
      failures++;
      console.error(
        c.fails === null
          ? `${c.what}: the page no longer type-checks:\n  ${errors.join('\n  ')}`
          : `${c.what}: no error in ${c.fails}; errors: ${errors.length === 0 ? 'none' : `\n  ${errors.join('\n  ')}`}`,
      );
    } else {
      console.log(`${c.what}: ${c.fails === null ? 'the page type-checks' : errors[0]}`);
    }
  }
  if (failures > 0) process.exit(1);
}

main();
