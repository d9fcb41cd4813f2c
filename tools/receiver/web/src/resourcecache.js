// The buffers and images of the scene shown, by URL, as blob URLs the glTF loader reads from.
// The receiver names a buffer after its content, so a URL seen before needs no fetch again:
// after an exchange only the files of the meshes that changed travel.

export class ResourceCache {
  constructor() {
    this.blobs = new Map(); // URL -> blob: URL
  }

  // Fetches the URLs not held yet; returns the URLs fetched. onProgress(done, total) follows the
  // fetches, once before the first and after each.
  async fetchMissing(urls, onProgress = () => {}) {
    const missing = [...new Set(urls)].filter((url) => !this.blobs.has(url));
    let done = 0;
    onProgress(done, missing.length);
    const blobs = await Promise.all(
      missing.map(async (url) => {
        const response = await fetch(url, { cache: 'no-cache' });
        if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
        const blob = await response.blob();
        onProgress(++done, missing.length);
        return blob;
      })
    );
    missing.forEach((url, i) => this.blobs.set(url, URL.createObjectURL(blobs[i])));
    return missing;
  }

  // The URL to read url from: its blob when held, else url itself (data: URIs).
  resolve(url) {
    return this.blobs.get(url) ?? url;
  }

  // Lets go of every blob whose URL is not in urls.
  keepOnly(urls) {
    for (const [url, blob] of this.blobs) {
      if (!urls.has(url)) {
        URL.revokeObjectURL(blob);
        this.blobs.delete(url);
      }
    }
  }
}
