// The page's main script module. Module scripts run after the document is
// parsed, so every declared element exists when the handles are taken.

import "leaflet/dist/leaflet.css";
import "./styles/main.css";
import "./styles/plan.css";
import "./styles/sheets.css";
import "./styles/chat.css";
import { boot } from "./boot";
import { missingElementHandles } from "./elements";

const missing = missingElementHandles();
if (missing.length > 0) console.error("[elements] missing from the page:", missing.join(", "));

boot().catch((err: unknown) => console.error("[boot] start-up failed", err));
