// The native side of a page test's bridge as a table of handlers by command,
// typed from the back end's command table. Apart from bridge_support.ts
// (which reads the shell's script from disk) so that the type check's probe
// can name it without Node's types.
import type { CommandAnswer, CommandArgs, CommandName } from '../src/lib/generated/commands';

export type Native = (message: { key: string; cmd: string; args: any }) => unknown;

/**
 * The native side as a table of handlers by command, each given the command's
 * arguments and answering its declared answer (generated from the back end's
 * table), so that a fixture of another shape than the back end sends fails the
 * type check; a command left out answers null.
 */
export type Handlers = { [K in CommandName]?: (args: CommandArgs[K]) => CommandAnswer<K> | Promise<CommandAnswer<K>> };

export function answering(handlers: Handlers): Native {
  return ({ cmd, args }) => {
    const handler = handlers[cmd as CommandName] as ((args: unknown) => unknown) | undefined;
    return handler ? handler(args) : null;
  };
}
