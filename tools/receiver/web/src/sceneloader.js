// Loads a document's scene.gltf with the buffers and images it names, fetching only those not
// held from an earlier load, and hands back the meshes' geometry of the scene shown before
// wherever a primitive reads the very same bytes (same buffer URL, same views), so that an
// update does not upload unchanged meshes again.
import { LoaderUtils, LoadingManager } from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

import { ResourceCache } from './resourcecache.js';

function externalUrl(entry, base) {
  return typeof entry?.uri === 'string' && entry.uri !== '' && !entry.uri.startsWith('data:')
    ? LoaderUtils.resolveURL(entry.uri, base)
    : null;
}

function externalUrls(entries, base) {
  return (entries ?? []).map((entry) => externalUrl(entry, base)).filter((url) => url !== null);
}

// A loader plugin that gives the buffer views from the bytes held, so that the buffers are not
// read once more from blobs.
function heldBuffers(cache, base) {
  return (parser) => ({
    name: 'rz_held_buffers',
    loadBufferView(index) {
      const view = parser.json.bufferViews?.[index];
      const url = externalUrl(parser.json.buffers?.[view?.buffer], base);
      const bytes = url === null ? null : cache.bytes(url);
      if (!bytes) return null;
      const offset = view.byteOffset ?? 0;
      return Promise.resolve(bytes.slice(offset, offset + (view.byteLength ?? 0)));
    },
  });
}

// What a primitive's geometry is made of, as a text; null when it cannot be told from the URLs
// alone (an embedded buffer, sparse accessors, morph targets).
function primitiveKey(json, meshIndex, primitiveIndex, base) {
  const primitive = json.meshes?.[meshIndex]?.primitives?.[primitiveIndex];
  if (!primitive || primitive.targets) return null;
  const parts = [['mode', primitive.mode ?? 4]];
  const accessors = Object.entries(primitive.attributes ?? {}).sort(([a], [b]) => (a < b ? -1 : 1));
  if (primitive.indices !== undefined) accessors.push(['indices', primitive.indices]);
  for (const [name, index] of accessors) {
    const accessor = json.accessors?.[index];
    const view = json.bufferViews?.[accessor?.bufferView];
    const buffer = json.buffers?.[view?.buffer];
    if (!accessor || accessor.sparse || !view || typeof buffer?.uri !== 'string' || buffer.uri.startsWith('data:')) {
      return null;
    }
    parts.push([
      name,
      LoaderUtils.resolveURL(buffer.uri, base),
      view.byteOffset ?? 0,
      view.byteLength,
      view.byteStride ?? 0,
      accessor.byteOffset ?? 0,
      accessor.componentType,
      accessor.count,
      accessor.type,
      accessor.normalized ?? false,
    ]);
  }
  return JSON.stringify(parts);
}

// The glTF as the loader takes it: without the nodes that only say where their object lies in a
// batch (a large scene has a great many of them). The batch draws them; the page finds them in
// the glTF's text, and the loader need not make an object of each.
function withoutPartLeaves(json) {
  const nodes = json.nodes ?? [];
  const isPartLeaf = (index) => {
    const node = nodes[index];
    return Array.isArray(node?.extras?.part) && !node.children?.length && node.camera === undefined && node.mesh === undefined;
  };
  if (!nodes.some((node) => Array.isArray(node?.extras?.part))) return json;
  return {
    ...json,
    nodes: nodes.map((node) =>
      node?.children?.some(isPartLeaf) ? { ...node, children: node.children.filter((child) => !isPartLeaf(child)) } : node
    ),
  };
}

export class SceneLoader {
  constructor() {
    this.cache = new ResourceCache();
    this.geometries = new Map(); // primitive key -> geometry of the scene last loaded
  }

  // Loads the scene of the document whose files are at base ("/documents/KEY/"). Resolves to
  // { gltf, json, files: the URLs of its buffers and images, fetched: those fetched this time,
  // reused: meshes given an earlier geometry }. onProgress(done, total) follows the files
  // fetched (ResourceCache.fetchMissing).
  async load(base, onProgress) {
    const response = await fetch(`${base}scene.gltf`, { cache: 'no-store' });
    if (!response.ok) throw new Error(`scene.gltf: HTTP ${response.status}`);
    const text = await response.text();
    const json = JSON.parse(text);
    const buffers = externalUrls(json.buffers, base);
    const urls = [...buffers, ...externalUrls(json.images, base)];
    const fetched = await this.cache.fetchMissing(urls, onProgress, new Set(buffers));

    const manager = new LoadingManager();
    manager.setURLModifier((url) => this.cache.resolve(url));
    const gltf = await new GLTFLoader(manager).register(heldBuffers(this.cache, base)).parseAsync(withoutPartLeaves(json), base);
    const reused = this.reuseGeometries(gltf, json, base);
    this.cache.keepOnly(new Set(urls));
    return { gltf, json, files: urls, fetched, reused };
  }

  reuseGeometries(gltf, json, base) {
    const next = new Map();
    const replaced = new Set();
    let reused = 0;
    gltf.scene.traverse((object) => {
      if (!object.isMesh) return;
      const link = gltf.parser.associations.get(object);
      if (link?.meshes === undefined || link.primitives === undefined) return;
      const key = primitiveKey(json, link.meshes, link.primitives, base);
      if (key === null) return;
      const earlier = this.geometries.get(key);
      if (earlier && earlier !== object.geometry) {
        replaced.add(object.geometry);
        object.geometry = earlier;
        ++reused;
      }
      next.set(key, object.geometry);
    });
    // The new ones that were replaced never reached the GPU; dropping them frees their arrays.
    for (const geometry of replaced) geometry.dispose();
    this.geometries = next;
    return reused;
  }

  // Keys the geometries of the scene shown anew after a patch changed what they read.
  remember(gltf, json, base) {
    this.geometries = new Map();
    this.reuseGeometries(gltf, json, base);
  }

  // Forgets the geometries kept for reuse (another document is shown).
  forgetGeometries() {
    this.geometries = new Map();
  }
}
