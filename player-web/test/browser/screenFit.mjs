// Whether a drawn screen stays inside its own edges, read from the boxes of its elements and texts.
// What an element's box or a text leaves of its region counts only where it is drawn: clipping
// by the element's own ancestors up to the region is taken off first, so a name cut with an
// ellipsis passes and a line running over the footer does not.

export const SCREEN_SIZES = [
  [1920, 1080],
  [1080, 1920],
  [1280, 1024],
  [1366, 768],
  [3840, 2160],
];

// Returns a list of problems: for every element matching a selector of `regions`, each element
// and text below it drawn outside it; for `apart`, each pair of the named blocks drawn over one
// another; for `visible`, each named element narrower than its full width or, when that is more,
// `least` times the width of its parent's content.
export function fitProblems(page, { regions = [], apart = [], visible = [] }) {
  return page.evaluate(
    ([regionSelectors, apartSelectors, visibleRules]) => {
      const TOLERANCE = 1;
      const problems = [];
      const rectOf = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
      const clips = (element) => {
        const style = getComputedStyle(element);
        return style.overflowX !== 'visible' || style.overflowY !== 'visible';
      };
      const intersect = (a, b) => ({
        left: Math.max(a.left, b.left),
        top: Math.max(a.top, b.top),
        right: Math.min(a.right, b.right),
        bottom: Math.min(a.bottom, b.bottom),
      });
      const empty = (r) => r.right - r.left <= 0.5 || r.bottom - r.top <= 0.5;
      const name = (node) => {
        const element = node.nodeType === Node.TEXT_NODE ? node.parentElement : node;
        const text = (node.textContent ?? '').trim().slice(0, 24);
        return `${element.tagName.toLowerCase()}.${[...element.classList].join('.')}${text ? ` "${text}"` : ''}`;
      };
      // The part of a node's box that is drawn, seen from the region: clipped by every ancestor
      // from the node up to the region itself.
      const drawnRect = (node, region) => {
        let rect;
        if (node.nodeType === Node.TEXT_NODE) {
          const range = document.createRange();
          range.selectNodeContents(node);
          rect = rectOf(range.getBoundingClientRect());
        } else {
          rect = rectOf(node.getBoundingClientRect());
        }
        for (let ancestor = node.parentElement; ancestor; ancestor = ancestor.parentElement) {
          if (clips(ancestor)) rect = intersect(rect, rectOf(ancestor.getBoundingClientRect()));
          if (ancestor === region) break;
        }
        return rect;
      };
      const shown = (element) => {
        const style = getComputedStyle(element);
        return style.display !== 'none' && style.visibility !== 'hidden';
      };

      for (const selector of regionSelectors) {
        for (const region of document.querySelectorAll(selector)) {
          const bounds = rectOf(region.getBoundingClientRect());
          const walker = document.createTreeWalker(region, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const element = node.nodeType === Node.TEXT_NODE ? node.parentElement : node;
            if (node.nodeType === Node.TEXT_NODE && node.textContent.trim() === '') continue;
            if (!shown(element)) continue;
            const drawn = drawnRect(node, region);
            if (empty(drawn)) continue;
            const out =
              drawn.left < bounds.left - TOLERANCE ||
              drawn.right > bounds.right + TOLERANCE ||
              drawn.top < bounds.top - TOLERANCE ||
              drawn.bottom > bounds.bottom + TOLERANCE;
            if (out) problems.push(`${name(node)} ${JSON.stringify(drawn)} leaves ${selector} ${JSON.stringify(bounds)}`);
          }
        }
      }

      const blocks = apartSelectors
        .map((selector) => [selector, document.querySelector(selector)])
        .filter(([, element]) => element !== null && shown(element));
      for (let i = 0; i < blocks.length; i += 1) {
        for (let j = i + 1; j < blocks.length; j += 1) {
          const overlap = intersect(blocks[i][1].getBoundingClientRect(), blocks[j][1].getBoundingClientRect());
          const area = Math.max(0, overlap.right - overlap.left) * Math.max(0, overlap.bottom - overlap.top);
          if (area > TOLERANCE * TOLERANCE) problems.push(`${blocks[i][0]} and ${blocks[j][0]} overlap`);
        }
      }

      for (const { selector, least } of visibleRules) {
        const element = document.querySelector(selector);
        if (!element) {
          problems.push(`${selector} is missing`);
          continue;
        }
        const box = element.getBoundingClientRect();
        const wanted = Math.min(element.scrollWidth, least * element.parentElement.clientWidth);
        if (box.width < wanted - TOLERANCE) problems.push(`${selector} is ${box.width}px wide, less than ${wanted}px`);
      }
      return problems;
    },
    [regions, apart, visible],
  );
}
