// The position of a context menu drawn at the pointer, moved inside the
// window once its size is known. The menu is measured after the render that
// drew it and before that frame is painted, so it never shows past the edge.
import { computed, onMounted, ref, watch, type Ref } from 'vue'
import { clampMenuPosition, type Point } from './menuPosition'

export function useClampedMenu(menu: Ref<HTMLElement | null>, pointer: () => Point) {
  const at = ref<Point>(pointer())

  function place() {
    const p = pointer()
    const el = menu.value
    if (!el) {
      at.value = p
      return
    }
    at.value = clampMenuPosition(
      p,
      { width: el.offsetWidth, height: el.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
    )
  }

  onMounted(place)
  // After each render that moved the pointer or (re)created the menu, while
  // the new frame is not painted yet.
  watch(
    [() => {
      const p = pointer()
      return `${p.x},${p.y}`
    }, menu],
    place,
    { flush: 'post' },
  )

  return computed(() => ({ left: `${at.value.x}px`, top: `${at.value.y}px` }))
}
