// What the page keeps in the browser's storage: per bundle the position and
// the settings, under the bundle's identity (its length and a hash of its
// first bytes, as zelvor-play's saved positions are kept); and what it
// opened last, to open again on a later visit.
const Prefix = 'zelvortrack:';

export function loadSaved(identity) {
  try {
    const saved = JSON.parse(localStorage.getItem(Prefix + identity));
    if (saved && Number.isInteger(saved.track) && Number.isFinite(saved.frame)) return saved;
  } catch (error) {
    // Storage refused or its text damaged: start from the beginning.
  }
  return null;
}

export function saveSaved(identity, saved) {
  try {
    localStorage.setItem(Prefix + identity, JSON.stringify(saved));
  } catch (error) {
    // Storage full or refused (a private window): nothing is kept.
  }
}

// What the page opened last through the browser's file system access (where
// it has one): the handles of the file or files, or of the folder, kept in
// IndexedDB as they are (localStorage keeps text only), so that a later
// visit can open them again with one click. Each call opens the database
// afresh: it is used once or twice a visit.
const Database = 'zelvortrack';
const HandleStore = 'handles';
const LastOpened = 'last';

function withHandleStore(mode, use) {
  return new Promise((resolve, reject) => {
    const opening = indexedDB.open(Database, 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore(HandleStore);
    opening.onerror = () => reject(opening.error);
    opening.onsuccess = () => {
      const database = opening.result;
      const transaction = database.transaction(HandleStore, mode);
      const request = use(transaction.objectStore(HandleStore));
      transaction.oncomplete = () => {
        database.close();
        resolve(request.result);
      };
      transaction.onabort = () => {
        database.close();
        reject(transaction.error);
      };
    };
  });
}

// {name, handles}, or null when nothing is kept or the storage refuses.
export async function loadLastOpened() {
  try {
    const kept = await withHandleStore('readonly', (store) => store.get(LastOpened));
    if (kept && typeof kept.name === 'string' && Array.isArray(kept.handles) &&
        kept.handles.length > 0) {
      return kept;
    }
  } catch (error) {
    // Storage refused (a private window) or the handles not kept: nothing to reopen.
  }
  return null;
}

export async function saveLastOpened(kept) {
  try {
    await withHandleStore('readwrite', (store) => store.put(kept, LastOpened));
  } catch (error) {
    // Nothing is kept: the next visit opens through the buttons.
  }
}

export async function forgetLastOpened() {
  try {
    await withHandleStore('readwrite', (store) => store.delete(LastOpened));
  } catch (error) {
    // Storage refused: there was nothing to forget either.
  }
}

export function formatTime(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
