// The open source notices screen's text: the application's licence, every
// native library and bundled package with its licence text, as the build
// gathered them (scripts/lib/notices.mjs). Loaded on demand.
import { NOTICES } from "orvane:notices";

export function licenceNoticesText(): string {
  return NOTICES;
}
