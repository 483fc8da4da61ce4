// Keeps the player's shell (page, assets, config.json) so that a player served by a web server
// starts without network, after a power cut for example. Media and menu boards keep their own
// caches; requests to other origins are never touched here.
var SHELL = 'tessaryn-shell-v1';
var SHELL_PREFIX = 'tessaryn-shell-';
var PAGE_KEY = new URL('./', self.location.href).href;
// The page answers for its directory and for its own file name; any other navigation in scope
// (config.json opened as a page, for one) must never become the offline copy of the page.
var PAGE_PATHS = [new URL(PAGE_KEY).pathname, new URL('index.html', PAGE_KEY).pathname];

function isSuccess(response) {
  return response.status >= 200 && response.status < 300;
}

// The assets the page names: src= or href= values under assets/, resolved against the scope.
function assetUrls(pageText) {
  var pattern = /(?:src|href)="(?:\/|\.\/|\.)?(assets\/[^"]*)"/g;
  var scope = self.registration ? self.registration.scope : PAGE_KEY;
  var urls = [];
  var match;
  while ((match = pattern.exec(pageText)) !== null) {
    urls.push(new URL(match[1], scope).href);
  }
  return urls;
}

function networkFirst(request, key) {
  return caches.open(SHELL).then(function (cache) {
    return fetch(request).then(
      function (response) {
        if (isSuccess(response)) cache.put(key, response.clone());
        return response;
      },
      function () {
        return cache.match(key).then(function (cached) {
          return cached || Response.error();
        });
      }
    );
  });
}

function cacheFirst(request) {
  return caches.open(SHELL).then(function (cache) {
    return cache.match(request).then(function (cached) {
      if (cached) return cached;
      return fetch(request).then(function (response) {
        if (isSuccess(response)) cache.put(request, response.clone());
        return response;
      });
    });
  });
}

self.addEventListener('install', function (event) {
  event.waitUntil(
    caches.open(SHELL).then(function (cache) {
      return fetch(PAGE_KEY, { cache: 'no-store' }).then(function (response) {
        if (!isSuccess(response)) return undefined;
        return response
          .clone()
          .text()
          .then(function (text) {
            return cache.put(PAGE_KEY, response).then(function () {
              return cache.addAll(assetUrls(text));
            });
          });
      });
    })
  );
  self.skipWaiting();
});

self.addEventListener('activate', function (event) {
  event.waitUntil(
    caches
      .keys()
      .then(function (names) {
        return Promise.all(
          names
            .filter(function (name) {
              return name.indexOf(SHELL_PREFIX) === 0 && name !== SHELL;
            })
            .map(function (name) {
              return caches.delete(name);
            })
        );
      })
      .then(function () {
        return self.clients.claim();
      })
  );
});

self.addEventListener('fetch', function (event) {
  var request = event.request;
  if (request.method !== 'GET') return;
  var url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (request.mode === 'navigate' && PAGE_PATHS.indexOf(url.pathname) !== -1) {
    event.respondWith(networkFirst(request, PAGE_KEY));
  } else if (url.pathname.indexOf('/assets/') !== -1) {
    event.respondWith(cacheFirst(request));
  } else if (/\/config\.json$/.test(url.pathname)) {
    event.respondWith(networkFirst(request, request.url));
  }
});
