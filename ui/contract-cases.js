// The contract check's own cases: each changes one side (the contract the back end wrote, or a
// file of the page read with one edit) and names the difference the check must then report.
//
//   node contract-cases.js ../build/contract.json
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findDifferences, loadPage } from './contract-check.js';

const here = path.dirname(fileURLToPath(import.meta.url));

const backEndCases = [
  {
    what: 'a field renamed on the back end',
    change: (c) => {
      const f = c.records.GitStatus.fields;
      c.records.GitStatus.fields = Object.fromEntries(
        Object.entries(f).map(([k, v]) => [k === 'ahead' ? 'aheadBy' : k, v]),
      );
    },
    expect: [
      "field GitStatus.aheadBy: the back end has it, the page's GitStatus does not",
      "field GitStatus.ahead: the page's GitStatus has it, the back end does not",
    ],
  },
  {
    what: 'a field the back end may send as null',
    change: (c) => (c.records.GitBranch.fields.name = 'string | null'),
    expect: ['field GitBranch.name: the back end has string | null, the page string'],
  },
  {
    what: 'a field of a nested record changes its kind',
    change: (c) => (c.records.DiffLine.fields.oldLineNumber = 'string | null'),
    expect: ['field DiffLine.oldLineNumber: the back end has string | null, the page null | number'],
  },
  {
    what: 'an optional argument made required',
    change: (c) => {
      const a = c.commands.create_git_worktree.args;
      a.branch = a['branch?'];
      delete a['branch?'];
    },
    expect: ['command create_git_worktree: "branch" is required, the page may send null | string'],
  },
  {
    what: 'a new required argument',
    change: (c) => (c.commands.git_push.args.force = 'bool'),
    expect: ['command git_push: the page does not send the required "force"'],
  },
  {
    what: 'an argument the back end no longer takes',
    change: (c) => delete c.commands.git_commit.args.message,
    expect: ['command git_commit: the page sends "message", which the back end does not take'],
  },
  {
    what: 'an argument of another kind',
    change: (c) => (c.commands.get_git_commits.args.limit = 'text'),
    expect: ['command get_git_commits: "limit" is text, the page sends null | number'],
  },
  {
    what: 'a command gone',
    change: (c) => delete c.commands.git_push,
    expect: ['command git_push: the page calls it, the back end has no such command'],
  },
  {
    what: 'an answer of another type',
    change: (c) => (c.commands.get_git_status.answer = 'GitBranch'),
    expect: ['command get_git_status: answers GitBranch, the page reads it as GitStatus'],
  },
];

// Edits of the page's files, read in one program: each touches another record or call.
const pageCases = [
  {
    what: 'a field renamed in the page',
    file: 'src/platform/types.ts',
    from: '  ahead: number;\n',
    to: '  aheadCount: number;\n',
    expect: [
      "field GitStatus.ahead: the back end has it, the page's GitStatus does not",
      "field GitStatus.aheadCount: the page's GitStatus has it, the back end does not",
    ],
  },
  {
    what: 'a nullable field made plain in the page',
    file: 'src/platform/types.ts',
    from: '  upstream: string | null;\n',
    to: '  upstream: string;\n',
    expect: ['field GitBranch.upstream: the back end has string | null, the page string'],
  },
  {
    what: 'a required argument dropped from an adapter call',
    file: 'src/platform/adapter.ts',
    from: "nothing('git_commit', { projectPath, message })",
    to: "nothing('git_commit', { projectPath })",
    expect: ['command git_commit: the page does not send the required "message"'],
  },
  {
    what: 'an argument key misspelt in the terminal client',
    file: 'src/terminal/ptyClient.ts',
    from: "invoke('pty_resize', { id, cols, rows })",
    to: "invoke('pty_resize', { id, cols, row: rows })",
    expect: [
      'command pty_resize: the page sends "row", which the back end does not take',
      'command pty_resize: the page does not send the required "rows"',
    ],
  },
];

function main() {
  const contract = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const page = loadPage();
  const base = new Set(findDifferences(contract, page));
  const failed = new Set();
  const check = (what, found, expect) => {
    const fresh = found.filter((d) => !base.has(d));
    for (const e of expect.filter((x) => !fresh.includes(x))) {
      failed.add(what);
      console.error(`${what}: not reported: ${e}\n  reported instead: ${fresh.join('\n    ') || 'nothing'}`);
    }
  };
  for (const c of backEndCases) {
    const changed = structuredClone(contract);
    c.change(changed);
    check(c.what, findDifferences(changed, page), c.expect);
  }
  const replaced = new Map();
  for (const c of pageCases) {
    const file = path.join(here, c.file);
    const text = replaced.get(file) ?? fs.readFileSync(file, 'utf8');
    if (!text.includes(c.from)) {
      failed.add(c.what);
      console.error(`${c.what}: ${c.file} no longer holds ${c.from.trim()}`);
    }
    replaced.set(file, text.replace(c.from, c.to));
  }
  const edited = findDifferences(contract, loadPage(replaced));
  for (const c of pageCases) check(c.what, edited, c.expect);
  const total = backEndCases.length + pageCases.length;
  console.log(`${total - failed.size} passed, ${failed.size} failed`);
  if (failed.size > 0) process.exit(1);
}

main();
