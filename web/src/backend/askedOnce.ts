// An answer of the back end that cannot change while the page lives (the
// platform's type) is asked for once: later callers share the same promise,
// so a view made later waits for no round trip. A failed answer is not
// kept: the next caller asks again.

export function askedOnce<T>(ask: () => Promise<T>): () => Promise<T> {
  let answer: Promise<T> | undefined
  return () => {
    if (!answer) {
      const asked = ask()
      answer = asked
      asked.catch(() => {
        if (answer === asked) answer = undefined
      })
    }
    return answer
  }
}
