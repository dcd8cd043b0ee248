// Feed descriptions are reduced to a safe tree; what a stranger's HTML can
// put in it is checked here, and the drawn page holds no element of the feed.
import { describe, expect, it } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import SafeHtml from '../src/lib/components/SafeHtml.svelte';
import { feedPlainText, isWebAddress, sanitizeFeedHtml, safeLink } from '../src/lib/text/feedHtml';

const text = (t: string) => ({ kind: 'text', text: t });
const p = (...children: unknown[]) => ({ kind: 'p', children });

describe('sanitizeFeedHtml', () => {
  it.each([
    ['empty', '', []],
    ['blank', '   \n ', []],
    ['plain text split at blank lines, single breaks kept', 'one\ntwo\n\n\nthree & 4 < 5 > 2', [p(text('one'), { kind: 'br' }, text('two')), p(text('three & 4 < 5 > 2'))]],
    ['event attribute and script inside a paragraph', '<p onclick="steal()">word<script>alert(1)</script></p>', [p(text('word'))]],
    ['dropped elements with their content', '<style>p{}</style><iframe src="x">in</iframe><svg><text>s</text></svg><form>f</form><p>kept</p>', [p(text('kept'))]],
    ['headings and divs become paragraphs, empty ones go', '<h1>Title</h1><div>Body</div><p> </p><section><p>deep</p></section>', [p(text('Title')), p(text('Body')), p(text('deep'))]],
    ['unknown elements are replaced by their children', '<p><span style="x"><font>a</font>b</span></p>', [p(text('a'), text('b'))]],
    ['emphasis and lists', '<p><b>B</b><em>I</em></p><ul><li>x</li><li> </li></ul><ol><li>y</li></ol>', [
      p({ kind: 'b', children: [text('B')] }, { kind: 'i', children: [text('I')] }), { kind: 'ul', items: [[text('x')]] }, { kind: 'ol', items: [[text('y')]] }
    ]],
    ['upper-case script and event attribute', '<SCRIPT SRC="x">a</SCRIPT><P ONCLICK="x()">Up</P>', [p(text('Up'))]],
    ['unclosed elements are closed where the text ends', '<p>open <b>bold', [p(text('open '), { kind: 'b', children: [text('bold')] })]],
    ['comments and what they hide go', '<!-- <script>x()</script> --><p>c<!-- d --></p>', [p(text('c'))]],
    ['markup written as entities stays text', '<p>&lt;script&gt;x()&lt;/script&gt;</p>', [p(text('<script>x()</script>'))]]
  ])('%s', (_name, html, tree) => expect(sanitizeFeedHtml(html)).toEqual(tree));

  it.each([
    ['https://example.org/a', 'https://example.org/a'],
    ['HTTP://EXAMPLE.ORG', 'HTTP://EXAMPLE.ORG'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['javascript:alert(1)', null],
    [' JaVaScRiPt:alert(1)', null],
    ['file:///etc/passwd', null],
    ['ftp://x/y', null],
    ['data:text/html,<b>', null],
    ['/relative', null],
    ['&#106;avascript:alert(1)', null],
    ['java&#10;script:alert(1)', null],
    ['&#1;javascript:alert(1)', null]
  ])('a link to %j keeps address %j', (href, kept) => {
    expect(safeLink(href)).toBe(kept);
    expect(sanitizeFeedHtml(`<p><a href="${href}" onmouseover="x()">go</a></p>`)).toEqual([p({ kind: 'a', href: kept, children: [text('go')] })]);
  });

  it('draws only the allowed elements, links with rel, no attribute of the feed', () => {
    const host = document.createElement('div');
    const component = mount(SafeHtml, {
      target: host,
      props: { html: '<div class="c" style="color:red"><p id="x">Hi <a href="https://e.org" target="_top" onclick="x()">there</a> <a href="javascript:x()">bad</a><img src=x onerror=alert(1)></p></div><script>1</script>' }
    });
    flushSync();
    const root = host.firstElementChild!;
    expect(root.querySelectorAll('script, img, [onclick], [onerror], [style], [id], [target]')).toHaveLength(0);
    const links = [...root.querySelectorAll('a')];
    expect(links.map((a) => [a.getAttribute('href'), a.getAttribute('rel'), a.textContent])).toEqual([['https://e.org', 'noopener noreferrer', 'there']]);
    expect(root.textContent).toContain('bad');
    unmount(component);
  });

  it('gives one line of plain text and recognises web addresses', () => {
    expect(feedPlainText('<p>a<br>b</p><ul><li>c</li></ul>')).toBe('a b c');
    expect([isWebAddress(' https://x.org '), isWebAddress('javascript:1'), isWebAddress('www.x.org')]).toEqual([true, false, false]);
  });
});
