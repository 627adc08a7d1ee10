// A registry entry for tests: every field the back end always sends, overridden by `over`.
import type { MCPRegistryServer } from '../platform/types';

export const registryEntry = (over: Partial<MCPRegistryServer>): MCPRegistryServer => ({
  name: 'org.example/x',
  title: null,
  description: '',
  version: '1.0.0',
  packages: [],
  remotes: [],
  environmentVariables: [],
  repositoryUrl: null,
  ...over,
});
