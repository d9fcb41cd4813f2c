// The buffers and images of the scene shown, by URL: the buffers' bytes, which the glTF loader
// reads its views from, and the images as blob URLs, which it loads them from. The receiver
// names a file after its content, so a URL seen before needs no fetch again: after an exchange
// only the files of the meshes that changed travel.

export class ResourceCache {
  constructor() {
    this.held = new Map(); // URL -> { bytes: ArrayBuffer } or { blob: blob: URL }
  }

  // Fetches the URLs not held yet; returns the URLs fetched. Those in asBytes are kept as bytes,
  // the others as blobs. onProgress(done, total) follows the fetches, once before the first and
  // after each.
  async fetchMissing(urls, onProgress = () => {}, asBytes = new Set()) {
    const missing = [...new Set(urls)].filter((url) => !this.held.has(url));
    let done = 0;
    onProgress(done, missing.length);
    const entries = await Promise.all(
      missing.map(async (url) => {
        const response = await fetch(url, { cache: 'no-cache' });
        if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
        const entry = asBytes.has(url) ? { bytes: await response.arrayBuffer() } : { blob: await response.blob() };
        onProgress(++done, missing.length);
        return entry;
      })
    );
    missing.forEach((url, i) => {
      const entry = entries[i];
      this.held.set(url, entry.bytes ? entry : { blob: URL.createObjectURL(entry.blob) });
    });
    return missing;
  }

  // The URL to read url from: its blob when held, else url itself (data: URIs).
  resolve(url) {
    return this.held.get(url)?.blob ?? url;
  }

  // The bytes of url when held as bytes, else null.
  bytes(url) {
    return this.held.get(url)?.bytes ?? null;
  }

  // Lets go of everything whose URL is not in urls.
  keepOnly(urls) {
    for (const [url, entry] of this.held) {
      if (!urls.has(url)) {
        if (entry.blob) URL.revokeObjectURL(entry.blob);
        this.held.delete(url);
      }
    }
  }
}
