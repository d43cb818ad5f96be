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
  call(message: Extract<StreamMessage, { action: 'INIT_STREAM' }>): Promise<InitStreamReply>;
  call(message: Extract<StreamMessage, { action: 'GET_STREAM_URL' }>): Promise<GetStreamUrlReply>;
  call(
    message: Extract<StreamMessage, { action: 'FETCH_DECRYPTED_SEGMENT' | 'DECRYPT_SEGMENT' }>,
  ): Promise<SegmentDataReply>;
  call(message: Extract<StreamMessage, { action: 'DISPOSE_STREAM' }>): Promise<DisposeStreamReply>;
  call(message?: BridgeMessage): Promise<BridgeReply | undefined>;
}

/** The failure reply of the stream actions (and of most others that reply objects). */
export interface FailureReply {
  success: false;
  error: string;
}

/** AES-CTR stream sessions and their actions; see page-api.md, "Encrypted media". */
export type StreamMessage =
  | { action: 'INIT_STREAM'; payload: { assetId: string; keyHex: string; ivHex: string } }
  | { action: 'GET_STREAM_URL'; payload: { streamId: string; url: string } | { streamId: string; baseUrl: string } }
  | { action: 'FETCH_DECRYPTED_SEGMENT'; payload: { streamId: string; url: string } }
  | { action: 'DECRYPT_SEGMENT'; payload: { streamId: string; encryptedData: string; segmentIndex?: number } }
  | { action: 'DISPOSE_STREAM'; payload: { streamId: string } };

/** INIT_STREAM: streamId is "<assetId>_<milliseconds since 1970>"; the hex texts come back as sent. */
export type InitStreamReply = { success: true; streamId: string; keyHex: string; ivHex: string } | FailureReply;

/**
 * GET_STREAM_URL: "https://localhost:PORT/stream/<token>/<file name>", or for
 * baseUrl a prefix ending in "/" under which relative names (and their
 * queries) resolve. Serves the decrypted bytes with byte ranges (local files),
 * CORS and the type of the file name; 404 once the stream is disposed or
 * expired, 502 when a remote origin fails.
 */
export type GetStreamUrlReply = { success: true; url: string } | FailureReply;

/** FETCH_DECRYPTED_SEGMENT and DECRYPT_SEGMENT: data is the clear bytes in standard base64. */
export type SegmentDataReply = { success: true; data: string } | FailureReply;

/** DISPOSE_STREAM: succeeds also for an unknown stream. */
export type DisposeStreamReply = { success: true } | FailureReply;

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
