// The interface's fades and slides run on Web Animations. In the test
// document an animation that finishes at once stands in for them, so no
// check waits out a transition or depends on its length.
(Element.prototype as any).animate = function () {
  const animation: any = { cancel() {}, finish() {}, play() {}, pause() {}, currentTime: 0, effect: null };
  setTimeout(() => animation.onfinish?.());
  return animation;
};
