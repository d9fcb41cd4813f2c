// The receiver's live view page. The receiver's event stream (/events) sends the list of the
// documents it holds on connect and after every committed exchange; when the revision of the
// document shown changes, its scene is loaded again (only the files not held yet travel) and
// replaces the one shown, leaving the user's camera where it is.
//
// window.rzView.state() tells what the page shows, for tests and for the curious.
import { Panel } from './panel.js';
import { SceneLoader } from './sceneloader.js';
import { sceneCounts } from './scenecounts.js';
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
  shown: null, // { key, stamp } of the scene shown
  loading: false,
  progress: null, // { done, total } files of the scene being loaded
  again: false, // another load is due once this one ends
  changedAt: null, // when the event that made the load due arrived
  retry: null, // the timer of a load tried again after a failure
  loads: 0,
  counts: null,
  objects: [],
  lastLoad: null, // { files, fetched, reused, ms: from the event that made it due }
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
// texture of theirs is shown.
function shownObjects(gltf) {
  const objects = [];
  const { associations } = gltf.parser;
  const nodes = gltf.parser.json.nodes ?? [];
  // A node's mesh is the node itself, or a group of one mesh per primitive below it.
  const meshesOf = (object) =>
    object.isMesh ? [object] : object.children.filter((c) => c.isMesh && associations.get(c)?.nodes === undefined);
  gltf.scene.traverse((object) => {
    const index = associations.get(object)?.nodes;
    if (index === undefined || nodes[index]?.mesh === undefined) return;
    const materials = meshesOf(object).flatMap((mesh) => [mesh.material].flat());
    objects.push({
      name: nodes[index].name ?? '',
      visible: object.visible,
      textured: materials.some((material) => Boolean(material?.map?.image)),
    });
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
    view.shown = { key: document.key, stamp };
    view.loads += 1;
    view.counts = sceneCounts(json);
    view.objects = shownObjects(gltf);
    view.lastLoad = {
      files,
      fetched,
      reused,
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

window.rzView = {
  state() {
    return JSON.parse(
      JSON.stringify({
        documents: view.documents,
        chosenKey: view.chosenKey,
        shown: view.shown,
        loading: view.loading,
        progress: view.progress,
        loads: view.loads,
        counts: view.counts,
        objects: view.objects,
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
