import '@xterm/xterm/css/xterm.css'
import './styles/base.css'
import { appBootstrap } from './app/appBootstrap'

appBootstrap()
