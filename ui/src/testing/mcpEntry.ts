// A registry entry for tests: every field the back end always sends, overridden by `over`, whose
// nested records name only the fields a case is about.
import type { MCPRegistryServer } from '../platform/types';

type Loose<T> = T extends (infer E)[] ? Loose<E>[] : T extends object ? { [K in keyof T]?: Loose<T[K]> } : T;

export const registryEntry = (over: Loose<MCPRegistryServer>): MCPRegistryServer =>
  ({
    name: 'org.example/x',
    title: null,
    description: '',
    version: '1.0.0',
    packages: [],
    remotes: [],
    environmentVariables: [],
    repositoryUrl: null,
    ...over,
  }) as MCPRegistryServer;
