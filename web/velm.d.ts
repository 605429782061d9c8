// Types of the velm JavaScript API: the classic bundle's exports (dist/velm.js,
// as require and "velm/bundle" load it, and its `velm` as a script), and
// through velm.d.mts those of the ES module (velm.mjs), which are the same.

/** Bytes of a file: a Uint8Array, an ArrayBuffer or any typed array. */
export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;
/** "#rrggbb", "#rgb" (the "#" may be left out), "white", "black" or [r, g, b], as the tool takes them. */
export type Colour = string | [number, number, number];

/** What `velm info` tells of a file. */
export interface VelmInfo {
  width: number;
  height: number;
  header: "short" | "long";
  bitsPerPixel: number;
  xResolution: number;
  yResolution: number;
  xres: number;
  yres: number;
  orientation: number;
  orientationName: "top-down" | "other";
  /** Of bit values 0 and 1, as "#rrggbb". */
  colours: [string, string];
  fileBytes: number;
  streamBytes: number;
  /** (width + 7) / 8 x height, reckoned in 64 bits. */
  packedBytes: number;
  ratio: number | null;
}

/** A decoded image: packed rows, most significant bit first. */
export interface VelmImage {
  width: number;
  height: number;
  xres: number;
  yres: number;
  orientation: number;
  colours: [string, string];
  stride: number;
  bits: Uint8Array;
}

/** An image to encode. Defaults: stride (width + 7) / 8, 200 dpi, orientation 1, ["#ffffff", "#000000"]. */
export interface EncodeImage {
  width: number;
  height: number;
  bits?: Bytes;
  stride?: number;
  /** bounds.resolution (1..65535), or bounds.longHeaderResolution for a page beyond 65535 pixels either way
   * (RangeError outside, in the host's words; TypeError for what is not a whole number). */
  xres?: number;
  yres?: number;
  /** 1..8. */
  orientation?: number;
  colours?: [Colour, Colour];
}

export interface DecodeOptions {
  /** The file's name, used in messages. */
  name?: string;
  /** The most pixels the file may declare: the host's 2^30 by default; 0 or Infinity for no limit. */
  maxPixels?: number;
}

export interface DecodeRowsOptions extends DecodeOptions {
  onStart?: (info: VelmInfo) => void;
}

export interface BilevelOptions {
  /** bounds.threshold (0..255): a pixel whose luminance is below it is ink. Without it, two colours are kept or null is returned. */
  threshold?: number;
  /** The image's name, in the VelmError of an image whose marks are only in its alpha. */
  name?: string;
}

export interface RgbaPixels {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

/** Every option's range as the host checks it: [lowest, highest]. */
export interface VelmBounds {
  threshold: [number, number];
  /** A page of at most 65535 x 65535 pixels. */
  resolution: [number, number];
  /** A page wider or taller than 65535 pixels (the long header). */
  longHeaderResolution: [number, number];
  orientation: [number, number];
  page: [number, number];
  maxPixels: [number, number];
}

export interface Velm {
  info(bytes: Bytes, name?: string): VelmInfo;
  decode(bytes: Bytes, options?: string | DecodeOptions): VelmImage;
  decodeRows(bytes: Bytes, onRow: (y: number, row: Uint8Array) => void, options?: DecodeRowsOptions): VelmInfo;
  encode(image: EncodeImage, name?: string): Uint8Array;
  toBilevel(pixels: RgbaPixels, options?: BilevelOptions): VelmImage | null;
  /** The module's heap in bytes. */
  heapBytes(): number;
  /** Every option's range, as the host has it. */
  readonly bounds: VelmBounds;
  /** What encode stores when told nothing. */
  readonly defaults: { xres: number; yres: number; orientation: number; colours: [string, string] };
  /** Colour text as the host reads it ("#rgb", "#rrggbb", "white", "black") as "#rrggbb"; TypeError for others. */
  parseColour(text: string): string;
  /** What encode may store: the lowest and highest resolution in dpi. */
  readonly resolutionRange: [number, number];
  /** What encode may store: the lowest and highest orientation code. */
  readonly orientationRange: [number, number];
  /** The host's default pixel limit (2^30). */
  readonly defaultMaxPixels: number;
  /** This instance's pixel limit. */
  readonly maxPixels: number;
  /** As the function toImageData, taking every colour the tool takes. */
  toImageData(image: PaintImage): ImageData | { width: number; height: number; data: Uint8ClampedArray };
  /** A raw PBM (P4) through the tool's writer, the darker colour as 1 (black), as `velm decode x.pbm` writes it. */
  toPBM(image: PaintImage, name?: string): Uint8Array;
  /** As the function toPNG, taking every colour the tool takes. */
  toPNG(image: PaintImage): Promise<Uint8Array>;
  /**
   * A netpbm file through the tool's reader: a PBM (P4 or P1) as it stands, a PGM, PPM or PAM of two colours
   * kept exactly. Refused as the tool refuses it (VelmError).
   */
  parsePBM(bytes: Bytes, options?: string | DecodeOptions): VelmImage;
  /** Which bit value is the darker colour, ink on paper (1 when equally light): the host's rule. */
  inkBit(image: { colours: [Colour, Colour] }): 0 | 1;
}

export interface CreateOptions {
  /** The instance's pixel limit (see DecodeOptions.maxPixels). */
  maxPixels?: number;
  /**
   * The WebAssembly binary (velm/velm-wasm.wasm), for bundlers that do not carry it along by themselves: its URL
   * (a file: URL or a path under Node), a fetch Response (or the promise of one), its bytes, or a
   * WebAssembly.Module compiled already. Without it the ES module fetches the binary from beside itself (Node
   * reads it), and the bundle (velm/bundle) carries its own.
   */
  wasm?: string | URL | Response | PromiseLike<Response> | ArrayBuffer | ArrayBufferView | WebAssembly.Module;
  /** Handed to the Emscripten module. */
  locateFile?: (path: string, prefix: string) => string;
  wasmBinary?: ArrayBuffer | Uint8Array;
}

export function createVelm(options?: CreateOptions): Promise<Velm>;

/** A failed call, in the host library's words. */
export class VelmError extends Error {
  /** "file: cause at row N". */
  message: string;
  file: string;
  cause: string;
  code: number;
  codeName: string;
  row: number | null;
  /** A decode that failed after some rows: those rows (height = rowsDecoded). */
  image?: VelmImage;
  rowsDecoded?: number;
}

/**
 * Packed rows to paint or write: width x height pixels, rows `stride` bytes apart ((width + 7) / 8 by default);
 * bits shorter than that is a TypeError.
 */
export interface PaintImage {
  width: number;
  height: number;
  stride?: number;
  bits: Bytes;
  xres?: number;
  yres?: number;
  colours: [Colour, Colour];
}

/** RGBA pixels in the image's colours, "#rrggbb" or [r, g, b] as decode gives them (an instance takes any colour). */
export function toImageData(image: PaintImage): ImageData | { width: number; height: number; data: Uint8ClampedArray };
/** The tool's 1-bit PNG: the bits as stored, the two colours as the palette, the resolution. Colours as toImageData's. */
export function toPNG(image: PaintImage): Promise<Uint8Array>;
