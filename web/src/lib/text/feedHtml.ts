// Feed descriptions arrive as HTML written by strangers. They are reduced to
// a small tree of paragraphs, lists, quotes, emphasis and links, which the
// page draws as text nodes: nothing from a feed is ever inserted as markup.

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'br' }
  | { kind: 'b' | 'i' | 'u'; children: Inline[] }
  | { kind: 'a'; href: string | null; children: Inline[] };

export type Block =
  | { kind: 'p'; children: Inline[] }
  | { kind: 'ul' | 'ol'; items: Inline[][] }
  | { kind: 'blockquote'; blocks: Block[] };

const DROPPED = new Set(['script', 'style', 'iframe', 'object', 'embed', 'noscript', 'template', 'svg', 'math', 'head', 'title', 'form']);
const PARAGRAPHS = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'div', 'section', 'article', 'pre']);
const EMPHASIS: Record<string, 'b' | 'i' | 'u'> = { b: 'b', strong: 'b', i: 'i', em: 'i', u: 'u' };

/** A link's address when it is one the page may open (http, https, mailto), else null. */
export function safeLink(href: string | null | undefined): string | null {
  const value = (href ?? '').trim();
  return /^(https?:|mailto:)/i.test(value) ? value : null;
}

/** True when the text is an http(s) address: website links are shown only then. */
export const isWebAddress = (text: string | null | undefined) => /^https?:\/\//i.test((text ?? '').trim());

const visible = (inlines: Inline[]): boolean =>
  inlines.some((n) => (n.kind === 'text' ? n.text.trim() !== '' : n.kind === 'br' ? false : visible(n.children)));

function plainText(text: string): Block[] {
  return text
    .split(/(?:\r?\n){2,}/)
    .map((chunk) => {
      const children: Inline[] = [];
      chunk.split(/\r?\n/).forEach((line, i) => {
        if (i > 0) children.push({ kind: 'br' });
        if (line) children.push({ kind: 'text', text: line });
      });
      return { kind: 'p' as const, children };
    })
    .filter((b) => visible(b.children));
}

class Builder {
  blocks: Block[] = [];
  private open: Inline[] | null = null;

  inline(node: Inline) {
    (this.open ??= []).push(node);
  }
  flush() {
    if (this.open && visible(this.open)) this.blocks.push({ kind: 'p', children: this.open });
    this.open = null;
  }
  block(block: Block) {
    this.flush();
    if (block.kind === 'p' && !visible(block.children)) return;
    this.blocks.push(block);
  }
}

function inlines(node: Node): Inline[] {
  const out: Inline[] = [];
  node.childNodes.forEach((child) => out.push(...inlineOf(child)));
  return out;
}

function inlineOf(node: Node): Inline[] {
  if (node.nodeType === 3) return node.textContent ? [{ kind: 'text', text: node.textContent }] : [];
  if (node.nodeType !== 1) return [];
  const el = node as Element;
  const tag = el.localName;
  if (DROPPED.has(tag)) return [];
  if (tag === 'br') return [{ kind: 'br' }];
  if (EMPHASIS[tag]) return [{ kind: EMPHASIS[tag], children: inlines(el) }];
  if (tag === 'a') return [{ kind: 'a', href: safeLink(el.getAttribute('href')), children: inlines(el) }];
  // Block elements met inside a paragraph keep their text, separated by a break.
  if (PARAGRAPHS.has(tag) || tag === 'li' || tag === 'ul' || tag === 'ol' || tag === 'blockquote') return [...inlines(el), { kind: 'br' }];
  return inlines(el);
}

function walk(node: Node, into: Builder) {
  node.childNodes.forEach((child) => {
    if (child.nodeType !== 1) {
      for (const n of inlineOf(child)) into.inline(n);
      return;
    }
    const el = child as Element;
    const tag = el.localName;
    if (DROPPED.has(tag)) return;
    if (PARAGRAPHS.has(tag)) {
      // A container may hold further blocks; plain inline content becomes one paragraph.
      const hasBlocks = [...el.children].some((c) => PARAGRAPHS.has(c.localName) || ['ul', 'ol', 'blockquote'].includes(c.localName));
      if (hasBlocks) {
        into.flush();
        walk(el, into);
        into.flush();
      } else into.block({ kind: 'p', children: inlines(el) });
    } else if (tag === 'ul' || tag === 'ol') {
      const items = [...el.children].filter((c) => c.localName === 'li').map((li) => inlines(li)).filter(visible);
      into.flush();
      if (items.length) into.blocks.push({ kind: tag, items });
    } else if (tag === 'blockquote') {
      const inner = new Builder();
      walk(el, inner);
      inner.flush();
      into.flush();
      if (inner.blocks.length) into.blocks.push({ kind: 'blockquote', blocks: inner.blocks });
    } else if (tag === 'li') {
      into.block({ kind: 'p', children: inlines(el) });
    } else {
      for (const n of inlineOf(el)) into.inline(n);
    }
  });
}

/** The safe tree of a feed description (HTML or plain text). */
export function sanitizeFeedHtml(html: string | null | undefined): Block[] {
  const text = html ?? '';
  if (text.trim() === '') return [];
  if (!/<[a-z!/][^>]*>/i.test(text)) return plainText(text);
  // A detached document: nothing in it runs or loads.
  const doc = new DOMParser().parseFromString(text, 'text/html');
  const builder = new Builder();
  walk(doc.body, builder);
  builder.flush();
  return builder.blocks;
}

/** The description as one line of plain text (for list rows and tooltips). */
export function feedPlainText(html: string | null | undefined): string {
  const parts: string[] = [];
  const inl = (list: Inline[]): string => list.map((n) => (n.kind === 'text' ? n.text : n.kind === 'br' ? ' ' : inl(n.children))).join('');
  const blk = (b: Block) => {
    if (b.kind === 'p') parts.push(inl(b.children));
    else if (b.kind === 'blockquote') b.blocks.forEach(blk);
    else b.items.forEach((i) => parts.push(inl(i)));
  };
  sanitizeFeedHtml(html).forEach(blk);
  return parts.map((s) => s.replace(/\s+/g, ' ').trim()).filter(Boolean).join(' ');
}
