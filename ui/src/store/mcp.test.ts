import { describe, expect, it } from 'vitest';
import { mcpConfigFromRegistry, mcpInstallName } from './mcp';
import { registryEntry } from '../testing/mcpEntry';

const entry = registryEntry;

describe('mcpConfigFromRegistry', () => {
  it('a remote wins and carries no environment', () => {
    const e = entry({
      remotes: [{ type: 'sse', url: 'https://a' }, { url: 'https://b' }],
      packages: [{ registryType: 'npm', identifier: 'pkg' }],
    });
    expect(mcpConfigFromRegistry(e, { K: 'v' })).toEqual({ url: 'https://a', type: 'http' });
  });
  it('npm: -y, the identifier at latest, then the first non-empty of value, format, default, name', () => {
    const e = entry({
      packages: [
        { registryType: 'oci', identifier: 'img' },
        {
          registryType: 'npm',
          identifier: '@acme/srv',
          version: '2.0.0',
          runtimeArguments: [{ value: '', format: '--flag' }],
          packageArguments: [{ default: 'd' }, {}, { name: 'n' }],
        },
      ],
    });
    expect(mcpConfigFromRegistry(e, { K: 'v' })).toEqual({
      command: 'npx',
      args: ['-y', '@acme/srv@latest', '--flag', 'd', 'n'],
      env: { K: 'v' },
    });
  });
  it.each([
    [
      { registryType: 'pypi', identifier: 'srv', version: '1.2' },
      { command: 'uvx', args: ['srv@1.2'] },
    ],
    [
      { registryType: 'pypi', identifier: 'srv' },
      { command: 'uvx', args: ['srv'] },
    ],
    [
      {
        registryType: 'pypi',
        identifier: 'srv',
        version: '1',
        runtimeHint: 'pipx',
        runtimeArguments: [{ value: 'run' }],
        packageArguments: [{ name: '--x' }],
      },
      { command: 'pipx', args: ['run', '--x'] },
    ],
  ])('pypi %j', (pkg, want) => {
    expect(mcpConfigFromRegistry(entry({ packages: [pkg as any] }), {})).toEqual({ ...want, env: {} });
  });
  it('only oci packages give no configuration', () => {
    expect(mcpConfigFromRegistry(entry({ packages: [{ registryType: 'oci', identifier: 'img' }] }), {})).toBeNull();
  });
});

describe('mcpInstallName', () => {
  it.each([
    ['org.example.acme/weather', 'weather'],
    ['org.example.acme/mcp', 'acme'],
    ['org.example.acme/server', 'acme'],
    ['acme.', 'acme.'],
    ['org./mcp', 'mcp'],
    ['plain-name', 'plain-name'],
  ])('%s → %s', (n, want) => expect(mcpInstallName(n)).toBe(want));
});
