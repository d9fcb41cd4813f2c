// The receiver's live view page. The receiver's event stream (/events) sends the list of the
// documents it holds on connect and after every committed exchange; when the revision of the
// document shown changes, its scene is loaded again (only the files not held yet travel) and
// replaces the one shown, leaving the user's camera where it is; when the event tells the change
// as a patch of the glTF shown, the scene shown takes it in place (scenepatch.js).
//
// window.rzView.state() tells what the page shows, for tests and for the curious.
import { Box3, Vector3 } from 'three';

import { Panel } from './panel.js';
import { SceneLoader } from './sceneloader.js';
import { sceneCounts } from './scenecounts.js';
import { applyPatch, fitsPatch, nodeObjects } from './scenepatch.js';
import { Viewport } from './viewport.js';

const RECONNECT_MS = 2000;
const RETRY_LOAD_MS = 1000;

// The document named by the address's fragment (#KEY), as a choice of the user's.
function keyInAddress() {
  try {
    return decodeURIComponent(location.hash.slice(1)) || null;
  } catch {
    return null;
  }
}

const view = {
  documents: [],
  chosenKey: keyInAddress(),
  chosenByUser: keyInAddress() !== null,
  shown: null, // { key, stamp, generation } of the scene shown
  scene: null, // { gltf, json, objects, base } of the scene shown, for patches
  loading: false,
  progress: null, // { done, total } files of the scene being loaded
  again: false, // another load is due once this one ends
  changedAt: null, // when the event that made the load due arrived
  retry: null, // the timer of a load tried again after a failure
  loads: 0,
  counts: null,
  objects: [],
  lastLoad: null, // { files, fetched, reused, patched, ms: from the event that made it due }
  patches: 0,
  changeSeenAt: null, // the clock's time (ms since 1970) when the event that made the last load due arrived
  shownAt: null, // when the last scene was shown, in ms since the page's start
  unreachableSince: null,
  problem: null,
};

const viewport = new Viewport(document.getElementById('viewport'));
const loader = new SceneLoader();
const panel = new Panel(document.getElementById('panel'), choose);

function chosenDocument() {
  return view.documents.find((d) => d.key === view.chosenKey) ?? null;
}

function stampOf(document) {
  return `${document.revision}/${document.committed}`;
}

function refreshPanel() {
  panel.showDocuments(view.documents, view.chosenKey);
  const shownCounts = view.shown?.key === view.chosenKey ? view.counts : null;
  panel.showDocument(chosenDocument(), shownCounts);
  panel.showUnreachable(view.unreachableSince);
  panel.showLoading(view.loading ? chosenDocument() : null, view.progress);
  panel.showProblem(view.problem);
}

function choose(key) {
  view.chosenKey = key;
  view.chosenByUser = true;
  history.replaceState(null, '', `#${encodeURIComponent(key)}`);
  view.changedAt = performance.now();
  refreshPanel();
  update();
}

// The objects of the scene shown, by the names of their nodes in the glTF, and whether a
// texture of theirs is shown. A node with its part of a batch is an object; the batch's own
// node is none.
function shownObjects(gltf, json) {
  const objects = [];
  const { associations } = gltf.parser;
  const nodes = json.nodes ?? [];
  const batchMeshes = new Set();
  nodes.forEach((node) => {
    if (Array.isArray(node.extras?.part)) batchMeshes.add(node.extras.part[0]);
  });
  const batchMaterials = new Map(); // batch mesh index -> whether a texture of it is shown
  // A node's mesh is the node itself, or a group of one mesh per primitive below it.
  const meshesOf = (object) =>
    object.isMesh ? [object] : object.children.filter((c) => c.isMesh && associations.get(c)?.nodes === undefined);
  const texturedOf = (object) =>
    meshesOf(object)
      .flatMap((mesh) => [mesh.material].flat())
      .some((material) => Boolean(material?.map?.image));
  gltf.scene.traverse((object) => {
    const index = associations.get(object)?.nodes;
    const mesh = nodes[index]?.mesh;
    if (mesh !== undefined && batchMeshes.has(mesh)) batchMaterials.set(mesh, texturedOf(object));
  });
  // The nodes with their part of a batch have no object of their own in the scene (sceneloader.js).
  nodes.forEach((node) => {
    const part = node?.extras?.part;
    if (Array.isArray(part)) objects.push({ name: node.name ?? '', visible: true, textured: batchMaterials.get(part[0]) ?? false });
  });
  gltf.scene.traverse((object) => {
    const index = associations.get(object)?.nodes;
    const node = nodes[index];
    if (index === undefined || node?.mesh === undefined || batchMeshes.has(node.mesh)) return;
    objects.push({ name: node.name ?? '', visible: object.visible, textured: texturedOf(object) });
  });
  return objects.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

async function update() {
  if (view.loading) {
    view.again = true;
    return;
  }
  const document = chosenDocument();
  if (!document || (view.shown?.key === document.key && view.shown.stamp === stampOf(document))) return;
  view.loading = true;
  view.progress = null;
  refreshPanel();
  const stamp = stampOf(document);
  if (await patched(document, stamp)) {
    view.loading = false;
    refreshPanel();
    if (view.again) {
      view.again = false;
      update();
    }
    return;
  }
  try {
    const firstOfDocument = view.shown?.key !== document.key;
    if (firstOfDocument) loader.forgetGeometries();
    const { gltf, json, files, fetched, reused } = await loader.load(
      `/documents/${encodeURIComponent(document.key)}/`,
      (done, total) => {
        view.progress = { done, total };
        refreshPanel();
      }
    );
    viewport.show(gltf.scene, firstOfDocument ? { camera: gltf.cameras[0] ?? null } : null);
    const base = `/documents/${encodeURIComponent(document.key)}/`;
    view.shown = { key: document.key, stamp, generation: json.asset?.extras?.generation ?? null };
    view.scene = { gltf, json, objects: nodeObjects(gltf), base, files };
    view.loads += 1;
    view.shownAt = Math.round(performance.now());
    view.counts = sceneCounts(json);
    view.objects = shownObjects(gltf, json);
    view.lastLoad = {
      files,
      fetched,
      reused,
      patched: false,
      ms: view.changedAt === null ? null : Math.round(performance.now() - view.changedAt),
    };
    view.problem = null;
  } catch (error) {
    // A scene replaced while it was being fetched loses its files: the next event, or a retry,
    // brings the new one.
    view.problem = `The scene of ${document.name || document.key} could not be loaded: ${error.message}`;
    view.retry ??= setTimeout(() => {
      view.retry = null;
      update();
    }, RETRY_LOAD_MS);
  } finally {
    view.loading = false;
    view.progress = null;
    refreshPanel();
  }
  if (view.again) {
    view.again = false;
    update();
  }
}

// Takes the document's change in place when the event tells it as a patch of the scene shown;
// false when it does not, or the patch could not be applied (the scene is then loaded whole).
async function patched(document, stamp) {
  const patch = document.patch;
  const scene = view.scene;
  if (!patch || !scene || view.shown?.key !== document.key || view.shown.generation !== patch.from) return false;
  if (!fitsPatch(scene.json, patch)) return false;
  try {
    const { fetched, renamed, replaced } = await applyPatch(scene, patch, scene.base, loader.cache);
    // The scene's files are its buffers, in the glTF's order, then its images.
    scene.files = [...scene.files];
    for (const [index, url] of replaced) scene.files[index] = url;
    loader.cache.keepOnly(new Set(scene.files));
    loader.remember(scene.gltf, scene.json, scene.base);
    viewport.refresh();
    view.shown = { key: document.key, stamp, generation: patch.to };
    view.patches += 1;
    view.shownAt = Math.round(performance.now());
    if (renamed) view.objects = shownObjects(scene.gltf, scene.json);
    view.lastLoad = {
      files: scene.files,
      fetched,
      reused: 0,
      patched: true,
      ms: view.changedAt === null ? null : Math.round(performance.now() - view.changedAt),
    };
    view.problem = null;
    return true;
  } catch (error) {
    console.warn(`the change could not be applied in place: ${error.message}`);
    view.scene = null;
    return false;
  }
}

function onDocuments(event) {
  const documents = JSON.parse(event.data).documents ?? [];
  documents.sort((a, b) => (a.key < b.key ? -1 : 1));
  view.documents = documents;
  if (!view.chosenByUser || !chosenDocument()) {
    // Until the user chooses, the view follows the document that changed last.
    const latest = documents.reduce((best, d) => (best && best.committed >= d.committed ? best : d), null);
    view.chosenKey = latest?.key ?? null;
  }
  const chosen = chosenDocument();
  if (chosen && !(view.shown?.key === chosen.key && view.shown.stamp === stampOf(chosen))) {
    view.changedAt = performance.now();
    view.changeSeenAt = Date.now();
  }
  refreshPanel();
  update();
}

function connect() {
  const events = new EventSource('/events');
  events.addEventListener('documents', onDocuments);
  events.addEventListener('open', () => {
    view.unreachableSince = null;
    refreshPanel();
  });
  events.addEventListener('error', () => {
    if (view.unreachableSince === null) view.unreachableSince = Date.now();
    refreshPanel();
    // The browser retries by itself, unless the answer was no event stream at all.
    if (events.readyState === EventSource.CLOSED) setTimeout(connect, RECONNECT_MS);
  });
}

// The centre of the bounds of the named object's points as the scene shown places them (its
// part of a batch, or its own mesh), in the view's world; null when no object has that name.
function placeOf(name) {
  const scene = view.scene;
  if (!scene) return null;
  const nodes = scene.json.nodes ?? [];
  const index = nodes.findIndex((node) => node?.name === name && (node.mesh !== undefined || node.extras?.part));
  if (index < 0) return null;
  const box = new Box3();
  const part = nodes[index].extras?.part;
  if (Array.isArray(part)) {
    const [mesh, first, count] = part;
    let batch = null;
    scene.objects.forEach((candidate, i) => {
      if (nodes[i]?.mesh === mesh) batch = candidate;
    });
    let positions = null;
    batch?.traverse((child) => {
      positions ??= child.isMesh ? child.geometry.getAttribute('position') : null;
    });
    if (!positions) return null;
    batch.updateWorldMatrix(true, true);
    const point = new Vector3();
    for (let v = first; v < first + count; ++v) {
      box.expandByPoint(point.fromBufferAttribute(positions, v).applyMatrix4(batch.matrixWorld));
    }
  } else {
    const object = scene.objects.get(index);
    if (!object) return null;
    object.updateWorldMatrix(true, true);
    box.setFromObject(object);
  }
  return box.getCenter(new Vector3()).toArray();
}

window.rzView = {
  placeOf,
  // brief: without the objects' names, which a large scene has many of.
  state(brief = false) {
    return JSON.parse(
      JSON.stringify({
        documents: view.documents,
        chosenKey: view.chosenKey,
        shown: view.shown,
        loading: view.loading,
        progress: view.progress,
        loads: view.loads,
        patches: view.patches,
        counts: brief && view.counts ? { ...view.counts, names: undefined } : view.counts,
        objects: brief ? undefined : view.objects,
        shownAt: view.shownAt,
        changeSeenAt: view.changeSeenAt,
        lastLoad: view.lastLoad,
        camera: viewport.cameraState(),
        unreachable: view.unreachableSince !== null,
        problem: view.problem,
      })
    );
  },
};

refreshPanel();
connect();
