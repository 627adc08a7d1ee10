import { describe, expect, it } from 'vitest';
import type { MCPRegistryServer } from '../../../platform/types';
import { dialogName, isInstallable, isInstalled, listName, namedEnvVars, webAddress } from './registryView';
import { registryEntry } from '../../../testing/mcpEntry';

const entry = registryEntry;
const configured = (...names: string[]) =>
  names.map((name) => ({ name, status: 'connected', scope: 'user', config: {} }));

describe('registry entry names', () => {
  it.each([
    ['org.example.acme/weather', 'weather', 'weather'],
    ['org.example.acme/mcp', 'acme/mcp', 'acme'],
    ['org.example.acme/server', 'acme/server', 'acme'],
    ['plain', 'plain', 'plain'],
    ['a/b/c', 'a/b/c', 'a/b/c'],
  ])('%s is listed as %s and installed as %s', (name, list, dialog) => {
    expect(listName(entry({ name }))).toBe(list);
    expect(dialogName(entry({ name }))).toBe(dialog);
  });
  it('a title wins in both places', () => {
    expect(listName(entry({ name: 'a/mcp', title: 'Acme' }))).toBe('Acme');
    expect(dialogName(entry({ name: 'a/mcp', title: 'Acme' }))).toBe('Acme');
  });
});

describe('installable and installed', () => {
  it.each([
    [{ remotes: [{ url: 'https://r' }] }, true],
    [{ packages: [{ registryType: 'npm', identifier: 'p' }] }, true],
    [{ packages: [{ registryType: 'pypi', identifier: 'p' }] }, true],
    [{ packages: [{ registryType: 'oci', identifier: 'img' }] }, false],
    [{}, false],
  ])('%j installable: %s', (over, want) => expect(isInstallable(entry(over as Partial<MCPRegistryServer>))).toBe(want));

  it.each([
    ['org.example.acme/Weather', ['weather'], true],
    ['org.example.acme/weather', ['other'], false],
    ['org.example.acme/mcp', ['acme'], true], // installed under "acme"
    ['org.example.acme/mcp', ['ACME'], true],
    ['plain', ['plain'], true],
  ])('%s with %j configured: %s', (name, names, want) =>
    expect(isInstalled(entry({ name }), configured(...names))).toBe(want),
  );
});

describe('untrusted registry data', () => {
  it.each([
    ['https://example.com/repo', 'https://example.com/repo'],
    ['http://example.com', 'http://example.com/'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['ftp://x', null],
    ['not a url', null],
    [null, null],
  ])('%s opens as %s', (url, want) => expect(webAddress(url)).toBe(want));

  it('keeps only variables that have a name', () => {
    const e = entry({
      environmentVariables: [{ name: 'A' }, { name: null }, { name: '' }, { name: 'B', isSecret: true }],
    });
    expect(namedEnvVars(e).map((v) => v.name)).toEqual(['A', 'B']);
  });
});
