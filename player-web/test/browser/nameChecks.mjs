// Checks of a device name drawn into the screens' own text: the words around it keep their reading
// order, and the box that holds the name stays within the line it stands on.

// The boxes a name is drawn in, each clipped to itself, by where the name stands.
export const NAME_BOXES = ['.idle-screen__name', '.idle-screen__sentence-name', '.identify-overlay__name'];

// Every visible character of the element's own text, and every name as one piece, must follow the
// one before it: further right on the same line, or on a later line.
export function readingOrderProblems(page, selector) {
  return page.evaluate((rootSelector) => {
    const root = document.querySelector(rootSelector);
    if (!root) return [`${rootSelector} is missing`];
    const pieces = [];
    const walk = (node) => {
      if (node.nodeType === Node.ELEMENT_NODE && node.tagName === 'BDI') {
        pieces.push({ text: '(name)', rect: node.getBoundingClientRect() });
        return;
      }
      if (node.nodeType === Node.TEXT_NODE) {
        for (let at = 0; at < node.data.length; at += 1) {
          if (/\s/.test(node.data[at])) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + 1);
          const rect = range.getBoundingClientRect();
          if (rect.width > 0) pieces.push({ text: node.data[at], rect });
        }
        return;
      }
      for (const child of node.childNodes) walk(child);
    };
    walk(root);
    const problems = [];
    for (let i = 1; i < pieces.length; i += 1) {
      const before = pieces[i - 1];
      const piece = pieces[i];
      // The lines of a tight heading overlap: a line is told by the middle of what stands on it.
      const middle = (rect) => (rect.top + rect.bottom) / 2;
      const apart = middle(piece.rect) - middle(before.rect);
      const sameLine = Math.abs(apart) < Math.min(piece.rect.height, before.rect.height) / 2;
      const follows = sameLine ? piece.rect.left >= before.rect.right - 2 : apart > 0;
      if (!follows) problems.push(`${rootSelector}: "${piece.text}" drawn before "${before.text}"`);
    }
    return problems;
  }, selector);
}

// Each name box: where it is, and whether it lies within its line (a name in a sentence: one line
// of the sentence, starting at a line's top; a name of its own: the row that holds it).
export function nameBoxes(page) {
  return page.evaluate((selectors) => {
    const boxes = [];
    for (const selector of selectors) {
      for (const element of document.querySelectorAll(selector)) {
        const rect = element.getBoundingClientRect();
        const parent = element.parentElement.getBoundingClientRect();
        const within =
          rect.left >= parent.left - 0.5 &&
          rect.right <= parent.right + 0.5 &&
          rect.top >= parent.top - 0.5 &&
          rect.bottom <= parent.bottom + 0.5;
        let onOneLine = true;
        if (element.parentElement.classList.contains('idle-screen__body')) {
          const lineHeight = parseFloat(getComputedStyle(element.parentElement).lineHeight);
          const lines = (rect.top - parent.top) / lineHeight;
          onOneLine = rect.height <= lineHeight + 0.5 && Math.abs(lines - Math.round(lines)) < 0.05;
        }
        boxes.push({
          selector,
          left: Math.floor(rect.left),
          top: Math.floor(rect.top),
          right: Math.ceil(rect.right),
          bottom: Math.ceil(rect.bottom),
          within,
          onOneLine,
        });
      }
    }
    return boxes;
  }, NAME_BOXES);
}

// The names drawn in no colour, every box left where it is.
export function hideNames(page) {
  return page.evaluate((selectors) => {
    for (const element of document.querySelectorAll(selectors.join(','))) element.style.color = 'transparent';
  }, NAME_BOXES);
}

// How many pixels of two pictures of the same size differ outside the given boxes.
export function pixelsChangedOutside(a, b, boxes) {
  let changed = 0;
  for (let y = 0; y < a.height; y += 1) {
    for (let x = 0; x < a.width; x += 1) {
      if (boxes.some((box) => x >= box.left && x < box.right && y >= box.top && y < box.bottom)) continue;
      const at = (y * a.width + x) * 3;
      if (a.rgb[at] !== b.rgb[at] || a.rgb[at + 1] !== b.rgb[at + 1] || a.rgb[at + 2] !== b.rgb[at + 2]) changed += 1;
    }
  }
  return changed;
}
