// Where a dialog box stands in the window. It opens centred; after that its
// top edge stays where it is while its content changes (a field appears or
// goes, an error line shows), so the control under the pointer does not
// move away before the next click. Only a change of the window's size
// centres it again. The box reads the top from the custom property
// --dialog-top (its margin above, and what its maximum height leaves for it).
import { onBeforeUnmount, onMounted, type Ref } from 'vue'

// The least room kept above and below a dialog box.
export const dialogMargin = 20

// The top edge that centres a box of `boxHeight` in a window of
// `windowHeight`, never closer to the window's top than the margin.
export function centredTop(windowHeight: number, boxHeight: number, margin = dialogMargin): number {
  return Math.max(margin, Math.floor((windowHeight - boxHeight) / 2))
}

export function useSteadyTop(box: Ref<HTMLElement | null>): void {
  const place = () => {
    const el = box.value
    if (!el) return
    // Measured as it stands without a top of its own (its height limited by
    // the style's default top), then fixed.
    el.style.removeProperty('--dialog-top')
    el.style.setProperty('--dialog-top', `${centredTop(window.innerHeight, el.getBoundingClientRect().height)}px`)
  }
  onMounted(() => {
    place()
    window.addEventListener('resize', place)
  })
  onBeforeUnmount(() => window.removeEventListener('resize', place))
}
