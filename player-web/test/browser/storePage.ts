// The page the browser test loads: the real store selection, driven from the test through `window`.
import {
  BrowserSecureStore,
  createSecureStore,
  MemorySecureStore,
  SEALED_KEY_PREFIX,
  SECURE_DB_NAME,
  SECURE_OBJECT_STORE,
} from '../../src/platform/secureStore';

const store = createSecureStore();

function variant(): string {
  if (store instanceof BrowserSecureStore) return 'BrowserSecureStore';
  if (store instanceof MemorySecureStore) return 'MemorySecureStore';
  return 'other';
}

// Writes a record sealed under a key of its own, as another installation would have left it.
async function sealUnderForeignKey(key: string, value: string): Promise<void> {
  const foreignKey = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt']);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const data = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, foreignKey, new TextEncoder().encode(value));
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(SECURE_DB_NAME, 1);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  await new Promise<void>((resolve, reject) => {
    const transaction = db.transaction(SECURE_OBJECT_STORE, 'readwrite');
    transaction.objectStore(SECURE_OBJECT_STORE).put({ iv, data }, SEALED_KEY_PREFIX + key);
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
  });
  db.close();
}

const api = {
  variant,
  get: (key: string) => store.get(key),
  set: (key: string, value: string) => store.set(key, value),
  remove: (key: string) => store.remove(key),
  sealUnderForeignKey,
};

(window as unknown as { storeUnderTest: typeof api }).storeUnderTest = api;
document.title = 'ready';
