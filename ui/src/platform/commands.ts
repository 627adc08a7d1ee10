// The page's one way to call a back-end command by name: the name, the arguments sent and the
// answer read are the back end's own (contract.ts), so the compiler checks every call.
import type { Commands } from './contract';

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandAnswer<K extends CommandName> = Commands[K]['answer'];
// A command whose arguments may all be left out may be called without any.
export type ArgsParam<K extends CommandName> =
  Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

export interface CommandBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

export function callCommand<K extends CommandName>(
  bridge: CommandBridge,
  cmd: K,
  ...args: ArgsParam<K>
): Promise<CommandAnswer<K>> {
  return bridge.invoke(cmd, args[0] as Record<string, unknown> | undefined) as Promise<CommandAnswer<K>>;
}
