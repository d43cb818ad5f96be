// Type declarations for SDK pages hosted by the Brevina desktop shell.
// See page-api.md for the behaviour behind them.

/** A message to the application: an object with "action", or its JSON text. */
export type BridgeMessage =
  | ({ action: string } & BridgeMessageFields & Record<string, unknown>)
  | string;

/** The members the application reads from a message (all optional except "action"). */
export interface BridgeMessageFields {
  namespace?: '__global' | 'projects' | 'static-sdk-assets' | 'downloaded-files' | null;
  projectId?: string | null;
  key?: string | null;
  /** A storage location written as one string, e.g. "projects/p1/progress". */
  path?: string | null;
  payload?: unknown;
  requestId?: string | null;
  etag?: string | null;
  reason?: string | null;
  error?: string | null;
  url?: string | null;
  method?: string | null;
  headers?: Record<string, string> | null;
  body?: unknown;
}

/** Any JSON value the application replies with. Objects keep their members' order. */
export type BridgeReply = null | boolean | number | string | BridgeReply[] | { [member: string]: BridgeReply };

export interface AppBridge {
  /**
   * Sends one message. Resolves with the reply, or with undefined when the
   * action replies nothing (SAVE, DELETE, READY, NAVIGATE, CLOSE, ERROR,
   * unknown actions). Rejects when the call fails: a string that is not JSON
   * text, a member of the wrong type, a failing handler, a page that is not
   * the SDK's top-level document.
   */
  call(message?: BridgeMessage): Promise<BridgeReply | undefined>;
}

/** A message pushed by the application outside any call (download progress). */
export interface PushedMessage {
  action: string;
  [member: string]: unknown;
}

/** Progress of DOWNLOAD_TO_PATH with a "progressAction"; "progressMeta" members are added. */
export interface ProgressMessage extends PushedMessage {
  received: number;
  /** -1 when the size is not announced. */
  total: number;
  /** received / total, or 0 when the total is unknown. */
  progress: number;
}

declare global {
  interface Window {
    /** Present in the SDK's top-level document from the first script on. */
    readonly AppBridge: AppBridge;
    /**
     * Define it to receive pushed messages; without it they arrive as a
     * window "message" event whose data is the message.
     */
    SdkReceiveMessage?: (message: PushedMessage) => void;
    /** Define it to hear back requests (mouse back button, Alt+Left). */
    __appNavBackPressed?: () => void;
  }
}
