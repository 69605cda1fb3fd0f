// Reading a QR code from a picture: where the device offers no camera to
// scan with (the desktop), a person picks or pastes a picture of the code.
// The pixels are decoded by the QR reader of @zxing/library; a picture is
// drawn at most MAX_SIDE pixels on its longer side first, which keeps a
// phone photo's decode short and still resolves a code that fills a tenth
// of it.

import { BinaryBitmap, ChecksumException, DecodeHintType, FormatException, HybridBinarizer, NotFoundException, QRCodeReader, RGBLuminanceSource } from "@zxing/library";

export const MAX_SIDE = 1600;

export type QrImageFailure = "notFound" | "unreadable";

export class QrImageError extends Error {
  constructor(readonly kind: QrImageFailure) {
    super(kind);
  }
}

/** The text of the QR code in RGBA pixels (as a canvas gives them), or null when the picture holds none. */
export function decodeQrPixels(rgba: ArrayLike<number>, width: number, height: number): string | null {
  if (width <= 0 || height <= 0 || rgba.length < width * height * 4) return null;
  const luminance = new Uint8ClampedArray(width * height);
  for (let i = 0, p = 0; i < luminance.length; i += 1, p += 4) {
    const alpha = (rgba[p + 3] ?? 255) / 255;
    // A transparent pixel reads as the white it is shown on.
    const grey = ((rgba[p] ?? 0) * 299 + (rgba[p + 1] ?? 0) * 587 + (rgba[p + 2] ?? 0) * 114) / 1000;
    luminance[i] = grey * alpha + 255 * (1 - alpha);
  }
  const bitmap = new BinaryBitmap(new HybridBinarizer(new RGBLuminanceSource(luminance, width, height)));
  const hints = new Map<DecodeHintType, unknown>([[DecodeHintType.TRY_HARDER, true]]);
  try {
    return new QRCodeReader().decode(bitmap, hints).getText();
  } catch (err) {
    if (err instanceof NotFoundException || err instanceof ChecksumException || err instanceof FormatException) return null;
    throw err;
  }
}

function loadImage(blob: Blob): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(blob);
  return new Promise<HTMLImageElement>((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new QrImageError("unreadable"));
    img.src = url;
  }).finally(() => URL.revokeObjectURL(url));
}

/** The text of the QR code in a picture; fails with "unreadable" for a file that is no picture, "notFound" for one without a code. */
export async function decodeQrImage(blob: Blob): Promise<string> {
  const img = await loadImage(blob);
  const scale = Math.min(1, MAX_SIDE / Math.max(img.naturalWidth, img.naturalHeight, 1));
  const width = Math.max(1, Math.round(img.naturalWidth * scale));
  const height = Math.max(1, Math.round(img.naturalHeight * scale));
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) throw new QrImageError("unreadable");
  context.fillStyle = "#fff";
  context.fillRect(0, 0, width, height);
  context.drawImage(img, 0, 0, width, height);
  const text = decodeQrPixels(context.getImageData(0, 0, width, height).data, width, height);
  if (text === null) throw new QrImageError("notFound");
  return text;
}
