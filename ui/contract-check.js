// Compares the page with the contract the back end writes (build/contract.json, made by
// marnel-contract): every command the page calls by name, the arguments it sends and the type
// it reads the answer as, and the records of src/platform/types.ts field by field. Each
// difference is a line; the ones kept on purpose are listed, each with its reason, in
// src/platform/contract-differences.json, and a listed one that no longer occurs fails too.
//
//   node contract-check.js ../build/contract.json
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const here = path.dirname(fileURLToPath(import.meta.url));
const TYPES_FILE = path.join(here, 'src/platform/types.ts');
const DIFFERENCES_FILE = path.join(here, 'src/platform/contract-differences.json');

// ---- type texts: the contract's and the page's, both brought to one canonical form

// Splits `text` at `sep` where no bracket is open.
function splitTop(text, sep) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '(' || c === '<') depth++;
    else if (c === ')' || c === '>') depth--;
    else if (depth === 0 && text.startsWith(sep, i)) {
      parts.push(text.slice(start, i));
      start = i + sep.length;
      i += sep.length - 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim());
}

function union(parts) {
  const unique = [...new Set(parts)].sort();
  return unique.join(' | ');
}

function arrayOf(element) {
  return (element.includes(' | ') ? `(${element})` : element) + '[]';
}

// A contract type text ("(A | null)[]", "map<string>", "GitStatus | null") in canonical form.
export function canonical(text) {
  const parts = splitTop(text, ' | ').map((part) => {
    let depthArrays = 0;
    while (part.endsWith('[]')) {
      part = part.slice(0, -2);
      depthArrays++;
    }
    let base;
    if (part.startsWith('(') && part.endsWith(')')) base = canonical(part.slice(1, -1));
    else if (part.startsWith('map<') && part.endsWith('>')) base = `map<${canonical(part.slice(4, -1))}>`;
    else base = part;
    for (let i = 0; i < depthArrays; i++) base = arrayOf(base);
    return base;
  });
  return union(parts);
}

// What an argument's kind asks of the value the page sends.
const SCALAR_KINDS = {
  path: 'string',
  text: 'string',
  bool: 'boolean',
  u16: 'number',
  u32: 'number',
  u64: 'number',
};

function typeText(checker, type) {
  if (type.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return 'any';
  if (type.isUnion()) {
    const parts = type.types.map((t) => typeText(checker, t));
    // `boolean` comes apart into its two literals inside a wider union.
    const hasTrue = parts.includes('true');
    const hasFalse = parts.includes('false');
    const rest = parts.filter((p) => !(hasTrue && hasFalse && (p === 'true' || p === 'false')));
    if (hasTrue && hasFalse) rest.push('boolean');
    return union(rest.flatMap((p) => splitTop(p, ' | ')));
  }
  if (type.flags & ts.TypeFlags.Boolean) return 'boolean';
  if (type.flags & ts.TypeFlags.String) return 'string';
  if (type.flags & ts.TypeFlags.Number) return 'number';
  if (type.flags & ts.TypeFlags.Null) return 'null';
  if (type.flags & (ts.TypeFlags.Undefined | ts.TypeFlags.Void)) return 'undefined';
  if (type.flags & ts.TypeFlags.Literal) return checker.typeToString(type);
  if (checker.isArrayType(type)) return arrayOf(typeText(checker, checker.getTypeArguments(type)[0]));
  if (type.flags & ts.TypeFlags.Object) {
    const index = checker.getIndexInfosOfType(type).find((i) => i.keyType.flags & ts.TypeFlags.String);
    if (index && type.getProperties().length === 0) return `map<${typeText(checker, index.type)}>`;
    const name = type.getSymbol()?.getName();
    const args = type.objectFlags & ts.ObjectFlags.Reference ? checker.getTypeArguments(type) : [];
    if (name && !name.startsWith('__'))
      return args.length > 0 ? `${name}<${args.map((a) => typeText(checker, a)).join(', ')}>` : name;
    return 'object';
  }
  return checker.typeToString(type);
}

// Whether every value of type text `narrow` is one of type text `wide`.
function covers(wide, narrow) {
  if (wide === 'any') return true;
  const parts = new Set(splitTop(wide, ' | '));
  return splitTop(narrow, ' | ').every((p) => parts.has(p));
}

function withoutUndefined(text) {
  return union(splitTop(text, ' | ').filter((p) => p !== 'undefined'));
}

// ---- the contract's side

function contractArgs(entry) {
  const args = new Map();
  for (const [key, kind] of Object.entries(entry.args)) {
    const optional = key.endsWith('?');
    args.set(optional ? key.slice(0, -1) : key, { kind, required: !optional });
  }
  return args;
}

function recordNamesIn(text, records) {
  return text.split(/[^A-Za-z0-9_]+/).filter((w) => w && Object.hasOwn(records, w) && w !== 'map');
}

// ---- the page's side

function isPageSource(file) {
  return (
    !file.isDeclarationFile &&
    file.fileName.startsWith(path.join(here, 'src') + path.sep) &&
    !/\.test\.tsx?$/.test(file.fileName) &&
    !file.fileName.includes(`${path.sep}testing${path.sep}`)
  );
}

// Calls whose callee takes the command name as its first parameter `cmd`, with the name given
// as a literal: the bridge's invoke and the adapter's helpers over it.
function commandCalls(program, checker) {
  const calls = [];
  for (const file of program.getSourceFiles().filter(isPageSource)) {
    const visit = (node) => {
      if (ts.isCallExpression(node) && node.arguments.length > 0 && ts.isStringLiteralLike(node.arguments[0])) {
        const decl = checker.getResolvedSignature(node)?.getDeclaration();
        const first = decl?.parameters?.[0];
        if (first && ts.isIdentifier(first.name) && first.name.text === 'cmd') {
          const callee = ts.isPropertyAccessExpression(node.expression) ? node.expression.name : node.expression;
          const { line } = file.getLineAndCharacterOfPosition(node.getStart());
          calls.push({
            name: node.arguments[0].text,
            args: node.arguments[1],
            answer: node.typeArguments?.[0],
            // The adapter's `nothing` drops the answer.
            readsAnswer: !(ts.isIdentifier(callee) && callee.text === 'nothing'),
            where: `${path.relative(here, file.fileName)}:${line + 1}`,
          });
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return calls;
}

function interfacesOf(program) {
  const file = program.getSourceFile(TYPES_FILE);
  const found = new Map();
  for (const st of file.statements) if (ts.isInterfaceDeclaration(st)) found.set(st.name.text, st);
  return found;
}

// ---- the comparison

function compareValue(kind, pageText) {
  if (kind === 'any' || pageText === 'any') return true;
  const page = withoutUndefined(pageText);
  const item = /^channel<(.*)>$/.exec(kind);
  if (item) return /^Channel<.*>$/.test(page) && covers(page.slice(8, -1), canonical(item[1]));
  if (kind === 'map') return !/^(string|number|boolean|null)$/.test(page) && !page.endsWith('[]');
  if (Object.hasOwn(SCALAR_KINDS, kind)) return page === SCALAR_KINDS[kind];
  return page === canonical(kind);
}

function checkCalls(contract, checker, calls, reached) {
  const out = [];
  for (const call of calls) {
    const entry = contract.commands[call.name];
    if (!entry) {
      out.push(`command ${call.name}: the page calls it, the back end has no such command`);
      continue;
    }
    reached.received.add(entry.answer);
    const declared = contractArgs(entry);
    const sent = new Map();
    if (call.args) {
      const type = checker.getTypeAtLocation(call.args);
      for (const prop of type.getProperties()) {
        const t = checker.getTypeOfSymbolAtLocation(prop, call.args);
        const optional = (prop.getFlags() & ts.SymbolFlags.Optional) !== 0;
        sent.set(prop.getName(), { text: typeText(checker, t), optional });
      }
    }
    for (const [key, value] of sent) {
      const arg = declared.get(key);
      if (!arg) {
        out.push(`command ${call.name}: the page sends "${key}", which the back end does not take`);
        continue;
      }
      // What comes back on a channel the page opened is received like an answer.
      (arg.kind.startsWith('channel<') ? reached.received : reached.sent).add(arg.kind);
      const parts = splitTop(value.text, ' | ');
      if (arg.required && (value.optional || parts.includes('null') || parts.includes('undefined')))
        out.push(`command ${call.name}: "${key}" is required, the page may send ${value.text}`);
      const bare = union(parts.filter((p) => p !== 'null' && p !== 'undefined'));
      if (!compareValue(arg.kind, bare || 'null'))
        out.push(`command ${call.name}: "${key}" is ${arg.kind}, the page sends ${value.text}`);
    }
    for (const [key, arg] of declared)
      if (arg.required && !sent.has(key))
        out.push(`command ${call.name}: the page does not send the required "${key}"`);
    if (call.readsAnswer && call.answer) {
      const page = typeText(checker, checker.getTypeFromTypeNode(call.answer));
      if (!covers(page, canonical(entry.answer)))
        out.push(`command ${call.name}: answers ${entry.answer}, the page reads it as ${page}`);
    }
  }
  return out;
}

function closure(texts, records) {
  const seen = new Set();
  const queue = [...texts].flatMap((t) => recordNamesIn(t, records));
  while (queue.length > 0) {
    const name = queue.pop();
    if (seen.has(name)) continue;
    seen.add(name);
    for (const t of Object.values(records[name].fields)) queue.push(...recordNamesIn(t, records));
  }
  return seen;
}

function checkRecords(contract, checker, interfaces, reached) {
  const out = [];
  const records = contract.records;
  const received = closure(reached.received, records);
  const sent = closure(reached.sent, records);
  // A record the page declares is compared even when no call reaches it (the settings' parts).
  const names = new Set([...received, ...sent, ...[...interfaces.keys()].filter((n) => Object.hasOwn(records, n))]);
  for (const name of [...names].sort()) {
    const decl = interfaces.get(name);
    if (!decl) {
      out.push(`record ${name}: the page has no interface of that name in types.ts`);
      continue;
    }
    const both = !received.has(name) && !sent.has(name);
    const isReceived = both || received.has(name);
    const isSent = both || sent.has(name);
    const type = checker.getTypeAtLocation(decl.name);
    const props = new Map(type.getProperties().map((p) => [p.getName(), p]));
    const fields = new Map(
      Object.entries(records[name].fields).map(([k, t]) => [
        k.replace(/\?$/, ''),
        { type: t, mayMiss: k.endsWith('?') },
      ]),
    );
    for (const [key, field] of fields) {
      const prop = props.get(key);
      if (!prop) {
        out.push(`field ${name}.${key}: the back end has it, the page's ${name} does not`);
        continue;
      }
      const optional = (prop.getFlags() & ts.SymbolFlags.Optional) !== 0;
      let page = typeText(checker, checker.getTypeOfSymbolAtLocation(prop, decl));
      if (optional) page = withoutUndefined(page);
      const back = canonical(field.type);
      // What the back end sends, the page's type must take; what the page sends, the back end's.
      if ((isReceived && !covers(page, back)) || (isSent && !covers(back, page)))
        out.push(`field ${name}.${key}: the back end has ${field.type}, the page ${page}`);
      if (isSent && optional && !field.mayMiss)
        out.push(`field ${name}.${key}: the page may leave it out, the back end requires it`);
    }
    for (const key of props.keys())
      if (!fields.has(key)) out.push(`field ${name}.${key}: the page's ${name} has it, the back end does not`);
    const pageOpen = checker.getIndexInfosOfType(type).length > 0;
    const backOpen = records[name].otherKeys === true;
    if (pageOpen !== backOpen)
      out.push(
        backOpen
          ? `record ${name}: the back end passes other keys on, the page's ${name} has no index signature`
          : `record ${name}: the page's ${name} takes other keys, the back end passes none on`,
      );
  }
  for (const name of [...interfaces.keys()].sort())
    if (!Object.hasOwn(records, name)) out.push(`interface ${name}: the back end has no record of that name`);
  return out;
}

// The page as the compiler sees it; `replaced` maps a file of the page to a text read instead.
export function loadPage(replaced = new Map()) {
  const config = ts.getParsedCommandLineOfConfigFile(
    path.join(here, 'tsconfig.json'),
    {},
    {
      ...ts.sys,
      onUnRecoverableConfigFileDiagnostic() {},
    },
  );
  const host = ts.createCompilerHost(config.options);
  const read = host.readFile.bind(host);
  host.readFile = (f) => replaced.get(path.resolve(f)) ?? read(f);
  const program = ts.createProgram(config.fileNames, config.options, host);
  const checker = program.getTypeChecker();
  return { checker, calls: commandCalls(program, checker), interfaces: interfacesOf(program) };
}

export function findDifferences(contract, page) {
  const reached = { received: new Set(), sent: new Set() };
  const found = checkCalls(contract, page.checker, page.calls, reached);
  found.push(...checkRecords(contract, page.checker, page.interfaces, reached));
  return [...new Set(found)];
}

function main() {
  const file = process.argv[2];
  if (!file) {
    console.error('usage: node contract-check.js CONTRACT.json');
    process.exit(2);
  }
  const contract = JSON.parse(fs.readFileSync(file, 'utf8'));
  const listed = JSON.parse(fs.readFileSync(DIFFERENCES_FILE, 'utf8'));
  const page = loadPage();
  const found = findDifferences(contract, page);
  const unexpected = found.filter((d) => !Object.hasOwn(listed, d));
  const gone = Object.keys(listed).filter((d) => !found.includes(d));
  for (const d of unexpected) console.error(`differs: ${d}`);
  for (const d of gone) console.error(`listed in contract-differences.json but no longer so: ${d}`);
  if (unexpected.length > 0 || gone.length > 0) {
    console.error(`${unexpected.length} unlisted differences, ${gone.length} stale entries`);
    process.exit(1);
  }
  console.log(`contract: ${page.calls.length} calls and the page's records agree with the back end`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
