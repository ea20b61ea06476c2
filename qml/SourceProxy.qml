import QtGraphicalEffects.private 1.0 as Effects

Effects.SourceProxy {
}
