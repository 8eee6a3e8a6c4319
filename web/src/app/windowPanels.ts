// The window's side panels and small overlays, each open or closed.
import { ref } from 'vue'

export function createWindowPanels() {
  return {
    bookmarksOpen: ref(false),
    // Raised whenever the bookmarks changed elsewhere, so the sidebar reads them again.
    bookmarkRefreshToken: ref(0),
    remoteFilesOpen: ref(false),
    aboutOpen: ref(false),
    newSessionChooserOpen: ref(false),
  }
}

export type WindowPanels = ReturnType<typeof createWindowPanels>
