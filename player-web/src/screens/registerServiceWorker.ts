export interface ServiceWorkerPage {
  navigator?: { serviceWorker?: Pick<ServiceWorkerContainer, 'register'> };
  location: Pick<Location, 'protocol' | 'hostname'>;
  addEventListener(type: 'load', listener: () => void, options?: AddEventListenerOptions): void;
}

function currentPage(): ServiceWorkerPage | undefined {
  return typeof window === 'undefined' ? undefined : window;
}

// The app-shell worker is for a player that a web server hosts; the desktop host serves its
// pages from its own scheme, where a worker is neither wanted nor possible.
export function registerServiceWorker(page: ServiceWorkerPage | undefined = currentPage()): void {
  const workers = page?.navigator?.serviceWorker;
  if (!page || !workers) return;
  if (page.location.protocol !== 'https:' && page.location.hostname !== 'localhost') return;
  page.addEventListener(
    'load',
    () => {
      // A failed registration is tried again with the next page load.
      Promise.resolve()
        .then(() => workers.register('./sw.js', { scope: './' }))
        .catch(() => undefined);
    },
    { once: true },
  );
}
