// The IPC bridge to the native shell. Every call is one message
// { cmd, args } to the shell's script message handler; the shell answers
// { ok: value } or { error: "text" }, so callers get a promise that resolves
// with the value or rejects with the plain error string.

import contract from '@contract';

type Reply = { ok: unknown } | { error: string };

interface MessageHandler {
  postMessage(message: unknown): Promise<Reply>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

const HANDLER = contract.shell.ipc_handler;

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.[HANDLER];
  if (!handler) throw 'IPC bridge unavailable';
  let reply: Reply;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  if (reply && typeof reply === 'object' && 'error' in reply) throw reply.error;
  return (reply as { ok: T }).ok;
}
