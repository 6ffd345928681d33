#pragma once

// The editor's parameter controls, each bound to one parameter of the tree by a JUCE
// attachment, and the framed Section that groups them. A parameter ID the tree lacks
// leaves the control unattached; nothing is reported. Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace merw
{

// Rotary control with its label above and the parameter's value text below.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
          const juce::String& label, juce::Colour colour, bool bipolar);

    // Replaces the label text (the component's own name is left alone) and repaints.
    void setName (const juce::String& newLabel) override;
    const juce::String& getLabel() const noexcept { return label; }

    void paint (juce::Graphics&) override;
    void resized() override;

    // The label font: bold 10.5, shrunk in steps of 0.5 down to 8.5 while the text is wider than width.
    static juce::Font labelFont (const juce::String& upperCaseText, float width);

    // Owners may set its tooltip or replace its text function (after construction,
    // since the attachment installs the parameter's own). Declared before the
    // attachment, so the attachment goes first.
    juce::Slider slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

private:
    juce::String label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// Combo box of a choice parameter with an optional label above it.
class Choice : public juce::Component
{
public:
    Choice (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
            const juce::String& label);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ComboBox box;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;

private:
    juce::String label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Choice)
};

// Circular on/off switch of a section or voice; clicking toggles it.
class PowerButton : public juce::ToggleButton
{
public:
    explicit PowerButton (juce::Colour accent);

    juce::Colour getAccent() const noexcept { return accent; }

    void paintButton (juce::Graphics&, bool isHighlighted, bool isDown) override;

private:
    juce::Colour accent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PowerButton)
};

// Pill-shaped text button, drawn by MerrowLookAndFeel in colour while its toggle state is on.
class PillButton : public juce::TextButton
{
public:
    PillButton (const juce::String& buttonText, juce::Colour colour);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PillButton)
};

// Pill bound to a boolean or two-choice parameter; on selects the second choice.
class ParamPill : public PillButton
{
public:
    ParamPill (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
               const juce::String& buttonText, juce::Colour colour);

    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamPill)
};

// Framed group of controls with a title, an optional enable switch and a highlight.
class Section : public juce::Component
{
public:
    // parameters may be null; without it or an enable ID the section has no power button.
    Section (const juce::String& title, juce::AudioProcessorValueTreeState* parameters,
             const juce::String& enableParameterId, juce::Colour accent);

    // The area below the title bar inside the frame margins, in the section's coordinates.
    juce::Rectangle<int> getContentArea() const;

    const juce::String& getTitle() const noexcept { return title; }
    juce::Colour getAccent() const noexcept { return accent; }

    void paint (juce::Graphics&) override;
    void resized() override;

    std::unique_ptr<PowerButton> powerButton;
    // Called when the power button changes state (hover changes included), before the repaint.
    std::function<void()> onEnableChanged;
    // Outline glow 0..1 set by the owner; repaint after changing it.
    float highlight = 0.0f;

private:
    juce::String title;
    juce::Colour accent;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> powerAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Section)
};

} // namespace merw
