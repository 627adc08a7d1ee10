// Turning an entry of the MCP registry into the configuration and name it is installed under.
import type { MCPPackageArgument, MCPRegistryServer, MCPServerConfig } from '../platform/types';

function argText(a: MCPPackageArgument): string | null {
  for (const v of [a.value, a.format, a.default, a.name]) if (typeof v === 'string' && v !== '') return v;
  return null;
}

function pushArgs(out: string[], list: MCPPackageArgument[] | undefined): void {
  for (const a of list ?? []) {
    const t = argText(a);
    if (t !== null) out.push(t);
  }
}

// First rule that applies: a remote, an npm package, a pypi package; otherwise none.
export function mcpConfigFromRegistry(server: MCPRegistryServer, env: Record<string, string>): MCPServerConfig | null {
  if (server.remotes?.length) return { url: server.remotes[0].url, type: 'http' };
  const npm = server.packages?.find((p) => p.registryType === 'npm');
  if (npm) {
    const args = ['-y', `${npm.identifier}@latest`];
    pushArgs(args, npm.runtimeArguments);
    pushArgs(args, npm.packageArguments);
    return { command: 'npx', args, env };
  }
  const pypi = server.packages?.find((p) => p.registryType === 'pypi');
  if (pypi) {
    const args: string[] = [];
    if (pypi.runtimeArguments?.length) pushArgs(args, pypi.runtimeArguments);
    else args.push(pypi.version ? `${pypi.identifier}@${pypi.version}` : pypi.identifier);
    pushArgs(args, pypi.packageArguments);
    return { command: pypi.runtimeHint || 'uvx', args, env };
  }
  return null;
}

// org.example.acme/weather installs as weather; org.example.acme/mcp as acme.
export function mcpInstallName(registryName: string): string {
  if (!registryName.includes('/')) return registryName;
  const [p, m] = registryName.split('/');
  if (m === 'mcp' || m === 'server') {
    const last = p.split('.').pop() ?? '';
    return last || m;
  }
  return m;
}
