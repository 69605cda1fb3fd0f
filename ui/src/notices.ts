// The licence notices screen's text: every package bundled into the web UI,
// with its licence. Loaded on demand; the text is gathered by the build.
import { NOTICES } from "orvane:notices";

export function licenceNoticesText(): string {
  return NOTICES;
}
