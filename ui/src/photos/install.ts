// The photo viewer behind the Things tab's seam: its chunk is loaded the
// first time a photo is opened.

import { installScreenSeams } from "../things/screen-seams";

export function installPhotoViewer(): void {
  installScreenSeams({
    openPhotoViewer: (thingId) => {
      void import("./photo-viewer")
        .then((viewer) => viewer.openPhotoViewer(thingId))
        .catch((err: unknown) => console.warn("[photo-viewer] could not open", err));
    },
  });
}
