// How the MCP browser shows registry entries: their names in the list and in the install
// dialog, whether one can be installed or already is, and which addresses may be opened.
import type { MCPEnvVar, MCPRegistryServer, MCPServerInfo } from '../../../platform/types';
import { mcpInstallName } from '../../../store/mcp';

const lastDotPart = (s: string) => s.split('.').pop() ?? '';
const isGeneric = (part: string) => part === 'mcp' || part === 'server';

// org.example.acme/weather → weather; org.example.acme/mcp → acme/mcp.
export function listName(s: MCPRegistryServer): string {
  if (s.title) return s.title;
  const parts = s.name.split('/');
  if (parts.length !== 2) return s.name;
  const [a, b] = parts;
  return isGeneric(b) ? `${lastDotPart(a)}/${b}` : b;
}

// org.example.acme/weather → weather; org.example.acme/mcp → acme.
export function dialogName(s: MCPRegistryServer): string {
  if (s.title) return s.title;
  const parts = s.name.split('/');
  if (parts.length !== 2) return s.name;
  const [a, b] = parts;
  return isGeneric(b) ? lastDotPart(a) : b;
}

export const hasRegistryType = (s: MCPRegistryServer, type: string) =>
  (s.packages ?? []).some((p) => p.registryType === type);

export function isInstallable(s: MCPRegistryServer): boolean {
  return (s.remotes ?? []).length > 0 || hasRegistryType(s, 'npm') || hasRegistryType(s, 'pypi');
}

// Installed when a configured server carries the entry's last name part, or the name the entry
// is installed under (org.example.acme/mcp installs as "acme": the last part alone would
// never match it).
export function isInstalled(s: MCPRegistryServer, configured: MCPServerInfo[]): boolean {
  const tail = s.name.slice(s.name.lastIndexOf('/') + 1).toLowerCase();
  const installedAs = mcpInstallName(s.name).toLowerCase();
  return configured.some((c) => {
    const n = c.name.toLowerCase();
    return n === tail || n === installedAs;
  });
}

// Registry data comes from outside: only a web address is ever handed to the system's opener.
export function webAddress(url: string | null | undefined): string | null {
  if (typeof url !== 'string') return null;
  try {
    const u = new URL(url);
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : null;
  } catch {
    return null;
  }
}

export function namedEnvVars(s: MCPRegistryServer): (MCPEnvVar & { name: string })[] {
  return (s.environmentVariables ?? []).filter(
    (v): v is MCPEnvVar & { name: string } => typeof v.name === 'string' && v.name !== '',
  );
}

export const asksForSecrets = (s: MCPRegistryServer) => namedEnvVars(s).some((v) => v.isSecret === true);
