// The side panel: the documents the receiver holds, the chosen one's state, and the lines that
// say something is wrong.

function baseName(path) {
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

function formatTime(ms) {
  const t = new Date(ms);
  return (
    `${t.getFullYear()}-${twoDigits(t.getMonth() + 1)}-${twoDigits(t.getDate())} ` +
    `${twoDigits(t.getHours())}:${twoDigits(t.getMinutes())}:${twoDigits(t.getSeconds())}`
  );
}

export function documentTitle(document) {
  return document.name ? baseName(document.name) : `Document ${document.key}`;
}

export class Panel {
  constructor(root, onChoose) {
    this.list = root.querySelector('#documents');
    this.none = root.querySelector('#no-documents');
    this.details = root.querySelector('#document');
    this.unreachable = root.querySelector('#unreachable');
    this.problem = root.querySelector('#problem');
    this.loading = root.ownerDocument.querySelector('#loading');
    this.fields = {
      name: root.querySelector('#document-name'),
      path: root.querySelector('#document-path'),
      lastExchange: root.querySelector('#last-exchange'),
      objects: root.querySelector('#object-count'),
      triangles: root.querySelector('#triangle-count'),
      materials: root.querySelector('#material-count'),
    };
    this.onChoose = onChoose;
  }

  showDocuments(documents, chosenKey) {
    this.none.hidden = documents.length > 0;
    this.list.replaceChildren(
      ...documents.map((document) => {
        const button = window.document.createElement('button');
        button.type = 'button';
        button.textContent = documentTitle(document);
        button.title = document.name || document.key;
        button.dataset.key = document.key;
        button.setAttribute('aria-current', String(document.key === chosenKey));
        button.addEventListener('click', () => this.onChoose(document.key));
        const item = window.document.createElement('li');
        item.append(button);
        return item;
      })
    );
  }

  // document: the entry shown; counts: of its loaded scene, or null while none is loaded.
  showDocument(document, counts) {
    this.details.hidden = !document;
    if (!document) return;
    // The name alone; the whole path, which tells the folders of the user's machine, on hover.
    this.fields.name.textContent = documentTitle(document);
    this.fields.name.title = document.name || '';
    this.fields.path.textContent = document.name || '';
    this.fields.lastExchange.textContent = formatTime(document.committed);
    const number = (n) => (counts ? n.toLocaleString('en') : '…');
    this.fields.objects.textContent = number(counts?.objects);
    this.fields.triangles.textContent = number(counts?.triangles);
    this.fields.materials.textContent = number(counts?.materials);
  }

  showUnreachable(since) {
    this.unreachable.hidden = since === null;
    if (since !== null) {
      this.unreachable.textContent = `The receiver is unreachable (since ${formatTime(since)}): retrying. The scene shown is the last one received.`;
    }
  }

  // document: the one whose scene is being loaded, or null; progress: { done, total } of its
  // files, or null before they are known.
  showLoading(document, progress) {
    this.loading.hidden = !document;
    if (!document) return;
    const files = progress && progress.total > 0 ? ` (${progress.done} of ${progress.total} files)` : '';
    this.loading.textContent = `Loading the scene of ${documentTitle(document)}…${files}`;
  }

  showProblem(text) {
    this.problem.hidden = !text;
    this.problem.textContent = text ?? '';
  }
}
