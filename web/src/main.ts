import { invoke } from './bridge'

// A first page: asks the back end for its version and shows the answer.
const out = document.getElementById('version')
invoke('get_version_info')
  .then((info) => {
    if (out) out.textContent = JSON.stringify(info)
  })
  .catch((err) => {
    if (out) out.textContent = `error: ${err}`
  })
