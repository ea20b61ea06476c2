import QtGraphicalEffects 1.0 as Effects

Effects.FastBlur {
}
