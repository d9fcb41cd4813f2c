// Applies a change of the glTF shown, as the receiver's event stream tells it (the document's
// "patch": the nodes whose text changed, with their text now, and the buffers named anew), to
// the scene loaded from it: the nodes take their new names and transforms, and every attribute
// that reads a buffer named anew takes that buffer's bytes. Only those buffers travel; nothing
// is built again and the GPU gets only the changed arrays.
import { LoaderUtils } from 'three';

const kAttributeNames = { POSITION: 'position', NORMAL: 'normal', TEXCOORD_0: 'uv' };

// The objects of the loaded scene by glTF node index.
export function nodeObjects(gltf) {
  const objects = new Map();
  gltf.scene.traverse((object) => {
    const index = gltf.parser.associations.get(object)?.nodes;
    if (index !== undefined) objects.set(index, object);
  });
  return objects;
}

function copyInto(target, bytes, byteOffset) {
  const Kind = target.constructor;
  const length = target.length * Kind.BYTES_PER_ELEMENT;
  if (byteOffset + length > bytes.byteLength) throw new Error('a buffer named anew is shorter than the one before');
  target.set(new Kind(bytes.slice(byteOffset, byteOffset + length)));
}

// Whether patch can be applied to the scene shown: its indices are those of the text shown.
export function fitsPatch(json, patch) {
  const nodes = json.nodes ?? [];
  const buffers = json.buffers ?? [];
  return (
    Array.isArray(patch?.nodes) &&
    Array.isArray(patch?.buffers) &&
    patch.nodes.every(([index, text]) => Number.isInteger(index) && index < nodes.length && typeof text === 'object') &&
    patch.buffers.every(([index, uri]) => Number.isInteger(index) && index < buffers.length && typeof uri === 'string')
  );
}

// shown: { gltf, json, objects: nodeObjects(gltf) }; cache: the ResourceCache the scene's files
// are held in. Resolves to { fetched: URLs fetched, renamed: whether a node's name changed,
// replaced: [buffer index, its URL now] }.
export async function applyPatch(shown, patch, base, cache) {
  const { gltf, json, objects } = shown;
  const urls = patch.buffers.map(([, uri]) => LoaderUtils.resolveURL(uri, base));
  const fetched = await cache.fetchMissing(urls, undefined, new Set(urls));
  const bytes = new Map(patch.buffers.map(([index], i) => [index, cache.bytes(urls[i])]));

  const done = new Set();
  const update = (attribute, accessorIndex) => {
    const accessor = json.accessors?.[accessorIndex];
    const view = json.bufferViews?.[accessor?.bufferView];
    const from = bytes.get(view?.buffer);
    if (!attribute || !from) return false;
    const target = attribute.isInterleavedBufferAttribute ? attribute.data : attribute;
    if (done.has(target)) return true;
    done.add(target);
    const offset = (view.byteOffset ?? 0) + (attribute.isInterleavedBufferAttribute ? 0 : accessor.byteOffset ?? 0);
    copyInto(target.array, from, offset);
    target.needsUpdate = true;
    return true;
  };
  gltf.scene.traverse((object) => {
    if (!object.isMesh) return;
    const link = gltf.parser.associations.get(object);
    const primitive = json.meshes?.[link?.meshes]?.primitives?.[link?.primitives];
    if (!primitive) return;
    let changed = false;
    for (const [name, accessorIndex] of Object.entries(primitive.attributes ?? {})) {
      const attribute = kAttributeNames[name] ? object.geometry.getAttribute(kAttributeNames[name]) : null;
      changed = update(attribute, accessorIndex) || changed;
    }
    if (primitive.indices !== undefined) changed = update(object.geometry.index, primitive.indices) || changed;
    if (changed) {
      object.geometry.computeBoundingBox();
      object.geometry.computeBoundingSphere();
    }
  });
  patch.buffers.forEach(([index, uri]) => {
    json.buffers[index] = { ...json.buffers[index], uri };
  });

  let renamed = false;
  for (const [index, text] of patch.nodes) {
    renamed ||= (json.nodes[index].name ?? '') !== (text.name ?? '');
    json.nodes[index] = text;
    const object = objects.get(index);
    if (!object) continue;
    object.name = text.name ?? '';
    object.position.fromArray(text.translation ?? [0, 0, 0]);
    object.quaternion.fromArray(text.rotation ?? [0, 0, 0, 1]);
    object.scale.fromArray(text.scale ?? [1, 1, 1]);
  }
  json.asset = { ...json.asset, extras: { ...json.asset?.extras, generation: patch.to } };
  return { fetched, renamed, replaced: patch.buffers.map(([index], i) => [index, urls[i]]) };
}
