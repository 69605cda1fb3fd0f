import type { CommandRecord, QueryRecord } from "../api/records";

export type Unsubscribe = () => void;

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenFileOptions {
  multiple?: boolean;
  filters?: FileFilter[];
}

export interface SaveFileOptions {
  defaultPath?: string;
  filters?: FileFilter[];
}

/** The UI's one way to the back end and to native facilities. */
export interface HostClient {
  readonly kind: "shell" | "http";
  query(record: QueryRecord): Promise<unknown>;
  command(record: CommandRecord): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe>;
  openUrl(url: string): Promise<void>;
  pickOpenFile(options?: OpenFileOptions): Promise<string | null>;
  pickSaveFile(options?: SaveFileOptions): Promise<string | null>;
  scanQrCode(): Promise<string | null>;
  takePicture(): Promise<string>;
  getPendingDeepLinkUrls(): Promise<string[]>;
  onDeepLinkUrls(handler: (urls: string[]) => void): Promise<Unsubscribe>;
  invokePlugin(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}
